<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>corva::ui::AboutPage</name>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version :</translation>
    </message>
    <message>
        <source>Corvalink is free software under the GNU General Public License, version 2 or later.</source>
        <translation>Corvalink est un logiciel libre sous la licence publique générale GNU, version 2 ou ultérieure.</translation>
    </message>
    <message>
        <source>&amp;License</source>
        <translation>&amp;Licence</translation>
    </message>
    <message>
        <source>Show the text of the license.</source>
        <translation>Afficher le texte de la licence.</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Licence</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Fermer</translation>
    </message>
    <message>
        <source>Copyright © %1 the Corvalink developers</source>
        <extracomment>%1 is the years, e.g. 2024–2026.</extracomment>
        <translation>Copyright © %1 les développeurs de Corvalink</translation>
    </message>
    <message>
        <source>Documentation: %1 (F1) and the manual page %2.</source>
        <extracomment>%1 links to the README (the documentation), %2 is the manual page&apos;s name.</extracomment>
        <translation>Documentation : %1 (F1) et la page de manuel %2.</translation>
    </message>
    <message>
        <source>Report problems to %1; for security problems see %2 first.</source>
        <extracomment>%1 is the e-mail address for problems, %2 links to SECURITY.md.</extracomment>
        <translation>Signalez les problèmes à %1 ; pour un problème de sécurité, lisez d’abord %2.</translation>
    </message>
    <message>
        <source>Website: %1</source>
        <extracomment>%1 links to the project&apos;s website.</extracomment>
        <translation>Site web : %1</translation>
    </message>
    <message>
        <source>The links open in your desktop&apos;s programs.</source>
        <translation>Les liens s’ouvrent dans les programmes de votre bureau.</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>The documentation is not installed at %1. The manual page &quot;man corvatool&quot; and the README of the source describe the program.</source>
        <extracomment>%1 is the path of the README that is not there.</extracomment>
        <translation>La documentation n’est pas installée dans %1. La page de manuel « man corvatool » et le README des sources décrivent le programme.</translation>
    </message>
</context>
<context>
    <name>corva::ui::AdvancedPage</name>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Ajouter</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Find the device with the device password typed above, list it, and set the network password on all devices.</source>
        <translation>Rechercher le périphérique ayant le mot de passe saisi ci-dessus, l’ajouter à la liste et définir le mot de passe réseau sur tous les périphériques.</translation>
    </message>
    <message>
        <source>Network Password</source>
        <translation>Mot de passe réseau</translation>
    </message>
    <message>
        <source>The network password that Set All puts on the local device and on every listed device.</source>
        <translation>Le mot de passe réseau que « Tout définir » applique au périphérique local et à chaque périphérique de la liste.</translation>
    </message>
    <message>
        <source>Device Password</source>
        <translation>Mot de passe du périphérique</translation>
    </message>
    <message>
        <source>The password printed on the remote device. Return adds the device.</source>
        <translation>Le mot de passe imprimé sur le périphérique distant. La touche Entrée ajoute le périphérique.</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>Adresse MAC</translation>
    </message>
    <message>
        <source>Remote devices</source>
        <translation>Périphériques distants</translation>
    </message>
    <message>
        <source>The listed remote devices: masked device password, the result of the last Set All, and the device&apos;s MAC address.</source>
        <translation>Les périphériques distants de la liste : mot de passe masqué, résultat du dernier « Tout définir » et adresse MAC du périphérique.</translation>
    </message>
    <message>
        <source>Remote &amp;Passwords</source>
        <extracomment>The &amp; marks the Alt key that moves to the list.</extracomment>
        <translation>Mots de passe &amp;distants</translation>
    </message>
    <message>
        <source>&amp;Set All</source>
        <translation>&amp;Tout définir</translation>
    </message>
    <message>
        <source>Set All</source>
        <translation>Tout définir</translation>
    </message>
    <message>
        <source>Set the network password on the local device and on every listed device.</source>
        <translation>Définir le mot de passe réseau sur le périphérique local et sur chaque périphérique de la liste.</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Supprimer</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Remove the selected devices from the list.</source>
        <translation>Retirer de la liste les périphériques sélectionnés.</translation>
    </message>
    <message>
        <source>&amp;Device Password</source>
        <translation>Mot de passe &amp;périphérique</translation>
    </message>
    <message>
        <source>&amp;Network Password</source>
        <translation>Mot de passe &amp;réseau</translation>
    </message>
    <message>
        <source>Sh&amp;ow</source>
        <translation>Affi&amp;cher</translation>
    </message>
    <message>
        <source>Show the device password in clear.</source>
        <translation>Afficher le mot de passe du périphérique en clair.</translation>
    </message>
    <message>
        <source>The network password was not set: %1</source>
        <translation>Le mot de passe réseau n’a pas été défini : %1</translation>
    </message>
    <message>
        <source>The network password could not be sent to the local device. Check that the adapter is plugged in and up, then press Set All again.</source>
        <translation>Le mot de passe réseau n’a pas pu être envoyé à l’appareil local. Vérifiez que l’adaptateur est branché et actif, puis appuyez de nouveau sur « Tout définir ».</translation>
    </message>
    <message>
        <source>The local device uses the network password now, at %1.</source>
        <extracomment>%1 is the time (hours:minutes).</extracomment>
        <translation>L’appareil local utilise maintenant le mot de passe réseau, depuis %1.</translation>
    </message>
    <message>
        <source>The listed device uses the network password now, at %1.</source>
        <extracomment>%1 is the time (hours:minutes).</extracomment>
        <translation>L’appareil de la liste utilise maintenant le mot de passe réseau, depuis %1.</translation>
    </message>
    <message>
        <source>All %1 devices use the network password now, at %2.</source>
        <translation>Les %1 appareils utilisent maintenant le mot de passe réseau, depuis %2.</translation>
    </message>
    <message>
        <source>Remove 1 device? Its device password is needed to add it again.</source>
        <translation>Retirer 1 appareil ? Son mot de passe d’appareil sera nécessaire pour l’ajouter de nouveau.</translation>
    </message>
    <message>
        <source>Remove %1 devices? Their device passwords are needed to add them again.</source>
        <translation>Retirer %1 appareils ? Leurs mots de passe d’appareil seront nécessaires pour les ajouter de nouveau.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>corva::ui::DesktopNotifier</name>
    <message>
        <source>Poor</source>
        <extracomment>A link-quality band, as in &quot;The link quality fell from Fair to Poor.&quot;</extracomment>
        <translation>Faible</translation>
    </message>
    <message>
        <source>Fair</source>
        <extracomment>A link-quality band (not an average), as in &quot;... fell from Fair to Poor.&quot;</extracomment>
        <translation>Correcte</translation>
    </message>
    <message>
        <source>Excellent</source>
        <extracomment>A link-quality band, as in &quot;... fell from Excellent to Fair.&quot;</extracomment>
        <translation>Excellente</translation>
    </message>
    <message>
        <source>Station %1 has left the powerline network.</source>
        <extracomment>%1 is the station&apos;s MAC address.</extracomment>
        <translation>La station %1 a quitté le réseau CPL.</translation>
    </message>
    <message>
        <source>Station %1 is back on the powerline network.</source>
        <extracomment>%1 is the station&apos;s MAC address.</extracomment>
        <translation>La station %1 est de retour sur le réseau CPL.</translation>
    </message>
    <message>
        <source>The link quality fell from %1 to %2.</source>
        <extracomment>%1 and %2 are link-quality bands: Poor, Fair, Excellent.</extracomment>
        <translation>La qualité de la liaison est passée de %1 à %2.</translation>
    </message>
    <message>
        <source>The local powerline device %1 answers again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>L’appareil CPL local %1 répond de nouveau.</translation>
    </message>
    <message>
        <source>The local powerline device %1 does not answer: its adapter is down or unplugged.</source>
        <translation>L’appareil CPL local %1 ne répond pas : son adaptateur est inactif ou débranché.</translation>
    </message>
    <message>
        <source>The local powerline device %1 does not answer.</source>
        <translation>L’appareil CPL local %1 ne répond pas.</translation>
    </message>
</context>
<context>
    <name>corva::ui::DevicePage</name>
    <message>
        <source>Connected to %1</source>
        <extracomment>The state line of the Device page; %1 is the device&apos;s MAC address.</extracomment>
        <translation>Connecté à %1</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Périphérique</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>Adresse MAC</translation>
    </message>
    <message>
        <source>Local powerline devices</source>
        <translation>Périphériques CPL locaux</translation>
    </message>
    <message>
        <source>Select the local device to work with and press Connect.</source>
        <translation>Sélectionnez le périphérique local à utiliser et appuyez sur « Connecter ».</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Connecter</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connecter</translation>
    </message>
    <message>
        <source>Work with the device selected in the list.</source>
        <translation>Utiliser le périphérique sélectionné dans la liste.</translation>
    </message>
    <message>
        <source>The powerline &amp;devices connected to your PC are shown below.  You can select a desired local device from the list, and click the &apos;Connect&apos; button to access your network.</source>
        <extracomment>The &amp; marks the Alt key that moves to the list of devices.</extracomment>
        <translation>Les &amp;périphériques CPL connectés à votre PC sont affichés ci-dessous.  Sélectionnez un périphérique local dans la liste et cliquez sur « Connecter » pour accéder à votre réseau.</translation>
    </message>
    <message>
        <source>Link quality</source>
        <translation>Qualité de la liaison</translation>
    </message>
    <message>
        <source>State</source>
        <translation>État</translation>
    </message>
    <message>
        <source>&amp;State:</source>
        <translation>É&amp;tat :</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Actualiser</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Actualiser</translation>
    </message>
    <message>
        <source>Look for the local powerline devices again.</source>
        <translation>Rechercher à nouveau les périphériques CPL locaux.</translation>
    </message>
</context>
<context>
    <name>corva::ui::HistoryPage</name>
    <message>
        <source>&amp;Span:</source>
        <translation>&amp;Période :</translation>
    </message>
    <message>
        <source>Last hour</source>
        <translation>Dernière heure</translation>
    </message>
    <message>
        <source>Last day</source>
        <translation>Dernier jour</translation>
    </message>
    <message>
        <source>Last week</source>
        <translation>Dernière semaine</translation>
    </message>
    <message>
        <source>Last month</source>
        <translation>Dernier mois</translation>
    </message>
    <message>
        <source>Last year</source>
        <translation>Dernière année</translation>
    </message>
    <message>
        <source>Span</source>
        <translation>Période</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historique</translation>
    </message>
    <message>
        <source>Mbit/s</source>
        <translation>Mbit/s</translation>
    </message>
    <message>
        <source>Rate of each station over the span</source>
        <translation>Débit de chaque station sur la période</translation>
    </message>
    <message>
        <source>Stations ever seen</source>
        <translation>Stations déjà vues</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>First seen</source>
        <translation>Vue la première fois</translation>
    </message>
    <message>
        <source>Last seen</source>
        <translation>Vue la dernière fois</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Moyenne</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Answered</source>
        <translation>A répondu</translation>
    </message>
    <message>
        <source>No rates have been recorded yet. The history fills with every scan and every minute of monitoring, and this page draws it.</source>
        <translation>Aucun débit n&apos;a encore été enregistré. L&apos;historique se remplit à chaque recherche et à chaque minute de surveillance, et cette page le dessine.</translation>
    </message>
    <message>
        <source>The history is switched off in corvalink.conf: no new rates are recorded.</source>
        <translation>L&apos;historique est désactivé dans corvalink.conf : aucun nouveau débit n&apos;est enregistré.</translation>
    </message>
    <message>
        <source>Poor</source>
        <translation>Faible</translation>
    </message>
    <message>
        <source>Fair</source>
        <translation>Correcte</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>Excellente</translation>
    </message>
    <message>
        <source>Link quality: %1</source>
        <translation>Qualité de liaison : %1</translation>
    </message>
    <message>
        <source>No rate was recorded in this span.</source>
        <translation>Aucun débit n&apos;a été enregistré sur cette période.</translation>
    </message>
    <message numerus="yes">
        <source>%1 Mbit/s (%2 to %3, %n rates)</source>
        <translation>
            <numerusform>%1 Mbit/s (%2 à %3, %n débit)</numerusform>
            <numerusform>%1 Mbit/s (%2 à %3, %n débits)</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 Mbit/s</source>
        <translation>%1 Mbit/s</translation>
    </message>
</context>
<context>
    <name>corva::ui::MainWindow</name>
    <message>
        <source>Device</source>
        <translation>Périphérique</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>Réseau</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>Sécurité</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Avancé</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Pages</source>
        <translation>Pages</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historique</translation>
    </message>
    <message>
        <source>You typed a network password but did not set it.</source>
        <translation>Vous avez saisi un mot de passe réseau sans le définir.</translation>
    </message>
    <message>
        <source>You typed a device password but did not add the device.</source>
        <translation>Vous avez saisi un mot de passe de périphérique sans ajouter le périphérique.</translation>
    </message>
    <message>
        <source>&amp;Set it now</source>
        <translation>&amp;Le définir maintenant</translation>
    </message>
    <message>
        <source>&amp;Add it now</source>
        <translation>L&apos;&amp;ajouter maintenant</translation>
    </message>
    <message>
        <source>&amp;Discard</source>
        <translation>&amp;Abandonner</translation>
    </message>
    <message>
        <source>&amp;Back</source>
        <translation>&amp;Retour</translation>
    </message>
    <message>
        <source>Close the window. Your changes were applied when you made them.</source>
        <translation>Fermer la fenêtre. Vos modifications ont été appliquées au moment où vous les avez faites.</translation>
    </message>
    <message>
        <source>Close the window and release the adapters. Changes already applied are kept: Cancel does not undo them.</source>
        <translation>Fermer la fenêtre et libérer les adaptateurs. Les modifications déjà appliquées sont conservées : « Annuler » ne les défait pas.</translation>
    </message>
</context>
<context>
    <name>corva::ui::Messages</name>
    <message>
        <source>The Device Password Entered is Invalid.
Please Enter a Valid Device Password</source>
        <translation>Le mot de passe de périphérique saisi n’est pas valide.
Veuillez saisir un mot de passe de périphérique valide.</translation>
    </message>
    <message>
        <source>Duplicate Password Entry</source>
        <translation>Mot de passe en double</translation>
    </message>
    <message>
        <source>The Device Password Entered has already been added.
Please Enter Another Device Password</source>
        <translation>Le mot de passe de périphérique saisi a déjà été ajouté.
Veuillez saisir un autre mot de passe de périphérique.</translation>
    </message>
    <message>
        <source>No Response From Device</source>
        <translation>Aucune réponse du périphérique</translation>
    </message>
    <message>
        <source>A Device With The Entered Password Was Not Detected. 
Please Verify The Password and Check The Connection To Your Device.</source>
        <translation>Aucun périphérique ayant le mot de passe saisi n’a été détecté. 
Veuillez vérifier le mot de passe et la connexion à votre périphérique.</translation>
    </message>
    <message>
        <source>Remote Device Table Full</source>
        <translation>Table des périphériques pleine</translation>
    </message>
    <message>
        <source>All %1 remote device entries are in use.
Remove a device before adding another one.</source>
        <extracomment>%1 is the number of remote device entries (32).</extracomment>
        <translation>Les %1 entrées de périphériques distants sont utilisées.
Supprimez un périphérique avant d’en ajouter un autre.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>ÉCHEC</translation>
    </message>
    <message>
        <source>Link Quality: Poor</source>
        <translation>Qualité de la liaison : faible</translation>
    </message>
    <message>
        <source>Link Quality: Fair</source>
        <translation>Qualité de la liaison : correcte</translation>
    </message>
    <message>
        <source>Link Quality: Excellent</source>
        <translation>Qualité de la liaison : excellente</translation>
    </message>
    <message>
        <source>No Access to the Network Adapters</source>
        <translation>Pas d’accès aux adaptateurs réseau</translation>
    </message>
    <message>
        <source>Corvalink may not use the network adapters. Ask an administrator to add you to the group corvalink, then log in again.</source>
        <translation>Corvalink n’a pas le droit d’utiliser les adaptateurs réseau. Demandez à un administrateur de vous ajouter au groupe corvalink, puis reconnectez-vous.</translation>
    </message>
    <message>
        <source>Corvalink cannot find its network helper. Install Corvalink again.</source>
        <translation>Corvalink ne trouve pas son programme d’aide réseau. Réinstallez Corvalink.</translation>
    </message>
    <message>
        <source>Invalid Configuration</source>
        <translation>Configuration non valide</translation>
    </message>
    <message>
        <source>Your Powerline hardware is not compatible with the Corvalink.
Please check your user&apos;s manual for a list of compatable hardware.</source>
        <translation>Votre matériel CPL n’est pas compatible avec Corvalink.
Consultez le manuel d’utilisation pour la liste du matériel compatible.</translation>
    </message>
    <message>
        <source>Analyzing your powerline network, please wait....</source>
        <translation>Analyse de votre réseau CPL, veuillez patienter....</translation>
    </message>
    <message>
        <source>Scanning for powerline network adapters, please wait....</source>
        <translation>Recherche des adaptateurs réseau CPL, veuillez patienter....</translation>
    </message>
    <message>
        <source>PLC Device</source>
        <translation>Périphérique CPL</translation>
    </message>
    <message>
        <source>Corvalink is in use by corvactl; try again when it has finished.</source>
        <translation>Corvalink est utilisé par corvactl ; réessayez quand il aura terminé.</translation>
    </message>
    <message>
        <source>Invalid Password Entry</source>
        <translation>Mot de passe non valide</translation>
    </message>
    <message>
        <source>The Network Password Entered is Invalid.
Please Enter a Valid Network Password</source>
        <translation>Le mot de passe réseau saisi n’est pas valide.
Veuillez saisir un mot de passe réseau valide.</translation>
    </message>
    <message>
        <source>Corvalink cannot tell whether corvactl or another Corvalink is running (%1); it does not start, so that two programs never change the same settings.</source>
        <extracomment>%1 says why the lock file could not be used.</extracomment>
        <translation>Corvalink ne peut pas savoir si corvactl ou un autre Corvalink est en cours d’exécution (%1) ; il ne démarre pas, afin que deux programmes ne modifient jamais les mêmes réglages.</translation>
    </message>
    <message>
        <source>Settings Not Saved</source>
        <translation>Réglages non enregistrés</translation>
    </message>
    <message>
        <source>The settings could not be saved: wizard.data keeps its earlier contents.
Check that its folder can be written and that the disk is not full, then try again.</source>
        <translation>Les réglages n’ont pas pu être enregistrés : wizard.data garde son contenu précédent.
Vérifiez que son dossier est accessible en écriture et que le disque n’est pas plein, puis réessayez.</translation>
    </message>
    <message>
        <source>Reading the local device&apos;s parameters...</source>
        <translation>Lecture des paramètres du périphérique local...</translation>
    </message>
    <message>
        <source>The network interfaces could not be opened: this user is not allowed to use the adapters.</source>
        <translation>Les interfaces réseau n&apos;ont pas pu être ouvertes : cet utilisateur n&apos;a pas le droit d&apos;utiliser les adaptateurs.</translation>
    </message>
    <message>
        <source>No network interface was found that is up and is Ethernet (loopback is not used). Plug the powerline adapter in and check that its interface is up.</source>
        <translation>Aucune interface réseau Ethernet active n&apos;a été trouvée (la boucle locale n&apos;est pas utilisée). Branchez l&apos;adaptateur CPL et vérifiez que son interface est active.</translation>
    </message>
    <message>
        <source>Interfaces looked at: %1. No compatible powerline device answered on any of them.</source>
        <extracomment>%1 lists the network interfaces that were looked at.</extracomment>
        <translation>Interfaces examinées : %1. Aucun périphérique CPL compatible n&apos;a répondu sur aucune d&apos;elles.</translation>
    </message>
    <message>
        <source>probed</source>
        <translation>interrogée</translation>
    </message>
    <message>
        <source>no such interface</source>
        <translation>interface inexistante</translation>
    </message>
    <message>
        <source>down</source>
        <translation>désactivée</translation>
    </message>
    <message>
        <source>no carrier</source>
        <translation>pas de porteuse (câble ou adaptateur débranché)</translation>
    </message>
    <message>
        <source>loopback</source>
        <translation>boucle locale</translation>
    </message>
    <message>
        <source>not Ethernet</source>
        <translation>pas Ethernet</translation>
    </message>
    <message>
        <source>tunnel; never opened</source>
        <translation>tunnel ; jamais ouvert</translation>
    </message>
    <message>
        <source>bridge master; its ports are probed</source>
        <translation>pont ; ses ports sont interrogés</translation>
    </message>
    <message>
        <source>bond master; its ports are probed</source>
        <translation>agrégat ; ses ports sont interrogés</translation>
    </message>
    <message>
        <source>sub-interface (VLAN, macvlan or ipvlan)</source>
        <translation>sous-interface (VLAN, macvlan ou ipvlan)</translation>
    </message>
    <message>
        <source>tun/tap</source>
        <translation>interface tun/tap</translation>
    </message>
    <message>
        <source>wireless</source>
        <translation>sans fil</translation>
    </message>
    <message>
        <source>container link</source>
        <translation>lien de conteneur</translation>
    </message>
    <message>
        <source>virtual, no wire</source>
        <translation>virtuelle, sans câble</translation>
    </message>
    <message>
        <source>not named</source>
        <translation>non désignée</translation>
    </message>
    <message>
        <source>%1 adapters are open already</source>
        <extracomment>%1 is the most adapters Corvalink opens at once (16).</extracomment>
        <translation>%1 adaptateurs sont déjà ouverts</translation>
    </message>
    <message>
        <source>Network Interface Not Usable</source>
        <translation>Interface réseau inutilisable</translation>
    </message>
    <message>
        <source>A network interface named in %1 cannot be used.</source>
        <translation>Une interface réseau désignée dans %1 ne peut pas être utilisée.</translation>
    </message>
    <message>
        <source>Name the interface of the powerline adapter, or remove the name to let Corvalink choose.</source>
        <translation>Désignez l&apos;interface de l&apos;adaptateur CPL, ou retirez la désignation pour laisser Corvalink choisir.</translation>
    </message>
    <message>
        <source>The README&apos;s section &quot;Troubleshooting&quot; tells what to check.</source>
        <extracomment>The README&apos;s section title stays in English: the README is in English.</extracomment>
        <translation>La section « Troubleshooting » du README indique quoi vérifier.</translation>
    </message>
    <message>
        <source>Password length illegal, use %1-%2 chars</source>
        <extracomment>%1 and %2 are the shortest and the longest password&apos;s length (4 and 24).</extracomment>
        <translation>Longueur de mot de passe non autorisée, utilisez %1 à %2 caractères</translation>
    </message>
    <message>
        <source>Illegal character in password, CTRL and ALT characters not allowed.</source>
        <translation>Caractère non autorisé dans le mot de passe, les caractères CTRL et ALT ne sont pas permis.</translation>
    </message>
    <message>
        <source>You typed %1 characters.</source>
        <extracomment>%1 counts the characters typed into the password field.</extracomment>
        <translation>Vous avez saisi %1 caractères.</translation>
    </message>
    <message>
        <source>The powerline adapter is not connected</source>
        <translation>L&apos;adaptateur CPL n&apos;est pas connecté</translation>
    </message>
    <message>
        <source>The local powerline device does not answer</source>
        <translation>L&apos;appareil CPL local ne répond pas</translation>
    </message>
    <message>
        <source>Link Quality: not measured yet</source>
        <translation>Qualité de liaison : pas encore mesurée</translation>
    </message>
    <message>
        <source>No other device answers with this network password; give them the same password on the Advanced page.</source>
        <translation>Aucun autre appareil ne répond avec ce mot de passe réseau ; donnez-leur le même mot de passe sur la page Avancé.</translation>
    </message>
    <message>
        <source>No Parameters From The Local Device</source>
        <translation>Aucun paramètre du périphérique local</translation>
    </message>
    <message>
        <source>The local powerline device has not reported its parameters, so nothing was sent. Check that the powerline adapter is plugged in and up, then try again.</source>
        <translation>Le périphérique CPL local n&apos;a pas indiqué ses paramètres, rien n&apos;a donc été envoyé. Vérifiez que l&apos;adaptateur CPL est branché et actif, puis réessayez.</translation>
    </message>
    <message>
        <source>Local Device Did Not Confirm</source>
        <translation>Le périphérique local n&apos;a pas confirmé</translation>
    </message>
    <message>
        <source>The local powerline device did not confirm that its own keys were put back, so no remote device could be confirmed. Check that the powerline adapter is plugged in and up, then press Set All again.</source>
        <translation>Le périphérique CPL local n&apos;a pas confirmé que ses propres clés ont été rétablies, aucun périphérique distant n&apos;a donc pu être confirmé. Vérifiez que l&apos;adaptateur CPL est branché et actif, puis appuyez de nouveau sur « Tout définir ».</translation>
    </message>
    <message>
        <source>The local powerline device now reports a kind Corvalink cannot use; it is no longer used</source>
        <translation>Le périphérique CPL local indique maintenant un type que Corvalink ne peut pas utiliser ; il n&apos;est plus utilisé</translation>
    </message>
    <message>
        <source>Connection to the Network Helper Lost</source>
        <translation>Connexion au programme d’aide réseau perdue</translation>
    </message>
    <message>
        <source>The connection to the network helper was lost: nothing can be sent to or received from the powerline devices. Press Refresh to start it again.</source>
        <translation>La connexion au programme d’aide réseau est perdue : plus rien ne peut être envoyé aux appareils CPL ni reçu d’eux. Appuyez sur Actualiser pour le redémarrer.</translation>
    </message>
    <message>
        <source>Local Device Keys Not Restored</source>
        <translation>Clés de l’appareil local non rétablies</translation>
    </message>
    <message>
        <source>The keys of the local device could not be put back (the adapter or the network helper went away). It may be left on a temporary key and not reach the other devices. When the adapter is back, press Set Local on the Security page.</source>
        <translation>Les clés de l’appareil local n’ont pas pu être rétablies (l’adaptateur ou le programme d’aide réseau a disparu). Il est peut-être resté sur une clé temporaire et n’atteint plus les autres appareils. Quand l’adaptateur est de retour, appuyez sur Définir local dans la page Sécurité.</translation>
    </message>
    <message>
        <source>%1 to %2 characters: letters A⁠–⁠Z, a⁠–⁠z, digits, space and ASCII punctuation.</source>
        <extracomment>%1 and %2 are the shortest and the longest password&apos;s length (4 and 24).</extracomment>
        <translation>%1 à %2 caractères : lettres A⁠–⁠Z, a⁠–⁠z, chiffres, espace et ponctuation ASCII.</translation>
    </message>
    <message>
        <source>%1 cannot be used in a password.</source>
        <extracomment>%1 is the first character of the typed password that the rules refuse, in quotes, or its code (U+0009) when it is a control character.</extracomment>
        <translation>%1 ne peut pas être utilisé dans un mot de passe.</translation>
    </message>
    <message>
        <source>Corvalink is in use by “%1” (process %2); try again when it has finished.</source>
        <extracomment>%1 is the command that holds the adapters (&quot;corvactl set-all&quot;), %2 its process number.</extracomment>
        <translation>Corvalink est utilisé par « %1 » (processus %2) ; réessayez quand il aura terminé.</translation>
    </message>
    <message>
        <source>Corvalink is in use by “corvactl monitor” (process %1), which watches the network until it is stopped.</source>
        <extracomment>%1 is the process number of &quot;corvactl monitor&quot;.</extracomment>
        <translation>Corvalink est utilisé par « corvactl monitor » (processus %1), qui surveille le réseau jusqu’à ce qu’on l’arrête.</translation>
    </message>
    <message>
        <source>Stop the service with “systemctl stop corvalink-monitor”, or end “corvactl monitor” where it was started, then start Corvalink again. Meanwhile “corvactl history” shows the rates the monitor records.</source>
        <translation>Arrêtez le service avec « systemctl stop corvalink-monitor », ou terminez « corvactl monitor » là où il a été lancé, puis relancez Corvalink. En attendant, « corvactl history » montre les débits que la surveillance enregistre.</translation>
    </message>
</context>
<context>
    <name>corva::ui::NetworkPage</name>
    <message>
        <source>MAC Address</source>
        <translation>Adresse MAC</translation>
    </message>
    <message>
        <source>Stations on the powerline network</source>
        <translation>Stations du réseau CPL</translation>
    </message>
    <message>
        <source>Every station found, with its estimated data rate in megabits per second.</source>
        <translation>Chaque station trouvée, avec son débit estimé en mégabits par seconde.</translation>
    </message>
    <message>
        <source>The following &amp;devices are located on your powerline network.</source>
        <extracomment>The &amp; marks the Alt key that moves to the list.</extracomment>
        <translation>Les &amp;périphériques suivants se trouvent sur votre réseau CPL.</translation>
    </message>
    <message>
        <source>&amp;Scan Powerline Network</source>
        <translation>&amp;Rechercher sur le réseau CPL</translation>
    </message>
    <message>
        <source>Scan Powerline Network</source>
        <translation>Rechercher sur le réseau CPL</translation>
    </message>
    <message>
        <source>Data Rate (Mbit/s)</source>
        <translation>Débit (Mbit/s)</translation>
    </message>
    <message>
        <source>Look for every station and estimate its rate again, for up to 10 seconds. Cancel stops the scan and keeps the list as it is.</source>
        <translation>Rechercher de nouveau toutes les stations et estimer leur débit, pendant 10 secondes au plus. « Annuler » arrête la recherche et laisse la liste telle quelle.</translation>
    </message>
</context>
<context>
    <name>corva::ui::ProgressBar</name>
    <message>
        <source>%1 of %2</source>
        <extracomment>A progress bar&apos;s position as read aloud: %1 the position, %2 the end.</extracomment>
        <translation>%1 sur %2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <extracomment>%1 what the bar shows (e.g. the link quality), %2 its position.</extracomment>
        <translation>%1, %2</translation>
    </message>
</context>
<context>
    <name>corva::ui::ScanDialog</name>
    <message>
        <source>Powerline Network Scan</source>
        <translation>Recherche sur le réseau CPL</translation>
    </message>
    <message>
        <source>Scanning your powerline network, please wait...</source>
        <translation>Recherche sur votre réseau CPL, veuillez patienter...</translation>
    </message>
    <message>
        <source>Scan progress</source>
        <translation>Progression de la recherche</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Stop the scan. The list keeps the stations it showed before.</source>
        <translation>Arrêter la recherche. La liste garde les stations qu’elle affichait avant.</translation>
    </message>
</context>
<context>
    <name>corva::ui::SecurityPage</name>
    <message>
        <source>Note that you will need to setup each device on your powerline network with the same Network Password. </source>
        <translation>Notez que chaque périphérique de votre réseau CPL doit être configuré avec le même mot de passe réseau. </translation>
    </message>
    <message>
        <source>&amp;Network Password</source>
        <extracomment>The &amp; marks the Alt key that moves to the password.</extracomment>
        <translation>Mot de passe &amp;réseau</translation>
    </message>
    <message>
        <source>Network Password</source>
        <translation>Mot de passe réseau</translation>
    </message>
    <message>
        <source>The password of your powerline network, %1 to %2 characters. Return sets it on the local device.</source>
        <extracomment>%1 and %2 are the shortest and the longest password&apos;s length (4 and 24).</extracomment>
        <translation>Le mot de passe de votre réseau CPL, de %1 à %2 caractères. La touche Entrée le définit sur le périphérique local.</translation>
    </message>
    <message>
        <source>Enter your own private password in the Network Password box below. Press the Set Local button to set the local device password.</source>
        <translation>Saisissez votre mot de passe privé dans le champ « Mot de passe réseau » ci-dessous. Appuyez sur « Définir local » pour définir le mot de passe du périphérique local.</translation>
    </message>
    <message>
        <source>&amp;Restore Default</source>
        <translation>Rétablir par &amp;défaut</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>Rétablir par défaut</translation>
    </message>
    <message>
        <source>Set the factory default network password on the local device.</source>
        <translation>Définir le mot de passe réseau d’usine sur le périphérique local.</translation>
    </message>
    <message>
        <source>Set &amp;Local</source>
        <translation>Définir &amp;local</translation>
    </message>
    <message>
        <source>Set Local</source>
        <translation>Définir local</translation>
    </message>
    <message>
        <source>Set the network password typed above on the local device.</source>
        <translation>Définir le mot de passe réseau saisi ci-dessus sur le périphérique local.</translation>
    </message>
    <message>
        <source>Restore the factory password on the local device? Your other devices keep the network password you set and will not be reachable until you set it again.</source>
        <translation>Rétablir le mot de passe d&apos;usine sur le périphérique local ? Vos autres périphériques gardent le mot de passe réseau que vous avez défini et ne seront plus joignables tant que vous ne l&apos;aurez pas défini à nouveau.</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Rétablir</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>The network password was not set: %1</source>
        <translation>Le mot de passe réseau n&apos;a pas été défini : %1</translation>
    </message>
    <message>
        <source>The network password could not be sent to the local device %1. Check that the adapter is plugged in and up, then press Set Local again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Le mot de passe réseau n&apos;a pas pu être envoyé au périphérique local %1. Vérifiez que l&apos;adaptateur est branché et actif, puis appuyez de nouveau sur « Définir local ».</translation>
    </message>
    <message>
        <source>The factory password was set on the local device %1 at %2.</source>
        <extracomment>%1 is the local device&apos;s MAC address, %2 the time (hours:minutes).</extracomment>
        <translation>Le mot de passe d&apos;usine a été défini sur le périphérique local %1 à %2.</translation>
    </message>
    <message>
        <source>The network password was set on the local device %1 at %2.</source>
        <extracomment>%1 is the local device&apos;s MAC address, %2 the time (hours:minutes).</extracomment>
        <translation>Le mot de passe réseau a été défini sur le périphérique local %1 à %2.</translation>
    </message>
    <message>
        <source>It could not be saved in wizard.data.</source>
        <translation>Il n&apos;a pas pu être enregistré dans wizard.data.</translation>
    </message>
    <message>
        <source>Nothing was sent: the local device has not reported its parameters. Check that the adapter is plugged in and up, then press Set Local again.</source>
        <translation>Rien n&apos;a été envoyé : le périphérique local n&apos;a pas indiqué ses paramètres. Vérifiez que l&apos;adaptateur est branché et actif, puis appuyez de nouveau sur « Définir local ».</translation>
    </message>
    <message>
        <source>The factory password was sent to the local device %1, but the local device did not confirm it. Check that the adapter is plugged in and up, then press Restore Default again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Le mot de passe d&apos;usine a été envoyé au périphérique local %1, mais le périphérique local ne l&apos;a pas confirmé. Vérifiez que l&apos;adaptateur est branché et actif, puis appuyez de nouveau sur « Rétablir par défaut ».</translation>
    </message>
    <message>
        <source>The network password was sent to the local device %1, but the local device did not confirm it. Check that the adapter is plugged in and up, then press Set Local again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Le mot de passe réseau a été envoyé au périphérique local %1, mais le périphérique local ne l&apos;a pas confirmé. Vérifiez que l&apos;adaptateur est branché et actif, puis appuyez de nouveau sur « Définir local ».</translation>
    </message>
</context>
<context>
    <name>corva::ui::StartupSplash</name>
    <message>
        <source>Adapter %1: %2 (try %3 of %4)</source>
        <extracomment>%1 the adapter&apos;s number, %2 its interface name, %3 and %4 the probe try.</extracomment>
        <translation>Adaptateur %1 : %2 (essai %3 sur %4)</translation>
    </message>
</context>
<context>
    <name>corva::ui::TransactionWindow</name>
    <message>
        <source>Progress</source>
        <translation>Progression</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Périphérique</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Résultat</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Résultats</translation>
    </message>
    <message>
        <source>Setting the network password, please wait...</source>
        <translation>Définition du mot de passe réseau, veuillez patienter...</translation>
    </message>
    <message>
        <source>Setting the network password on the local device: %1</source>
        <extracomment>%1 the local device&apos;s MAC address.</extracomment>
        <translation>Définition du mot de passe réseau sur le périphérique local : %1</translation>
    </message>
    <message>
        <source>Setting the network password on device %1 of %2: %3</source>
        <extracomment>%1 and %2 count the devices, %3 is the device&apos;s MAC address.</extracomment>
        <translation>Définition du mot de passe réseau sur le périphérique %1 sur %2 : %3</translation>
    </message>
    <message>
        <source>%1 (local device)</source>
        <translation>%1 (périphérique local)</translation>
    </message>
    <message>
        <source>Looking for the device with the entered password, please wait...</source>
        <translation>Recherche du périphérique ayant le mot de passe saisi, veuillez patienter...</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Fermer</translation>
    </message>
    <message>
        <source>%1 of %2 devices use the network password now. Not reached: %3 — check that it is plugged in, then press Set All again.</source>
        <extracomment>%1 devices of %2 took the password; %3 lists the MAC addresses of the others.</extracomment>
        <translation>%1 périphériques sur %2 utilisent maintenant le mot de passe réseau. Non joints : %3 — vérifiez qu&apos;il est branché, puis appuyez de nouveau sur « Tout définir ».</translation>
    </message>
    <message>
        <source>Checking which devices answer under the new network password, please wait...</source>
        <translation>Vérification des périphériques qui répondent avec le nouveau mot de passe réseau, veuillez patienter...</translation>
    </message>
</context>
</TS>
