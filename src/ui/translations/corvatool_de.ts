<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>corva::ui::AboutPage</name>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Corvalink is free software under the GNU General Public License, version 2 or later.</source>
        <translation>Corvalink ist freie Software unter der GNU General Public License, Version 2 oder später.</translation>
    </message>
    <message>
        <source>&amp;License</source>
        <translation>&amp;Lizenz</translation>
    </message>
    <message>
        <source>Show the text of the license.</source>
        <translation>Den Text der Lizenz zeigen.</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Lizenz</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Copyright © %1 the Corvalink developers</source>
        <extracomment>%1 is the years, e.g. 2024–2026.</extracomment>
        <translation>Copyright © %1 die Corvalink-Entwickler</translation>
    </message>
    <message>
        <source>Documentation: %1 (F1) and the manual page %2.</source>
        <extracomment>%1 links to the README (the documentation), %2 is the manual page&apos;s name.</extracomment>
        <translation>Dokumentation: %1 (F1) und die Handbuchseite %2.</translation>
    </message>
    <message>
        <source>Report problems to %1; for security problems see %2 first.</source>
        <extracomment>%1 is the e-mail address for problems, %2 links to SECURITY.md.</extracomment>
        <translation>Probleme bitte an %1 melden; bei Sicherheitsproblemen zuerst %2 lesen.</translation>
    </message>
    <message>
        <source>Website: %1</source>
        <extracomment>%1 links to the project&apos;s website.</extracomment>
        <translation>Website: %1</translation>
    </message>
    <message>
        <source>The links open in your desktop&apos;s programs.</source>
        <translation>Die Links öffnen sich in den Programmen Ihres Desktops.</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>The documentation is not installed at %1. The manual page &quot;man corvatool&quot; and the README of the source describe the program.</source>
        <extracomment>%1 is the path of the README that is not there.</extracomment>
        <translation>Die Dokumentation ist nicht unter %1 installiert. Die Handbuchseite „man corvatool“ und das README der Quellen beschreiben das Programm.</translation>
    </message>
</context>
<context>
    <name>corva::ui::AdvancedPage</name>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Find the device with the device password typed above, list it, and set the network password on all devices.</source>
        <translation>Das Gerät mit dem oben eingegebenen Gerätekennwort suchen, in die Liste aufnehmen und das Netzwerkkennwort auf allen Geräten setzen.</translation>
    </message>
    <message>
        <source>Network Password</source>
        <translation>Netzwerkkennwort</translation>
    </message>
    <message>
        <source>The network password that Set All puts on the local device and on every listed device.</source>
        <translation>Das Netzwerkkennwort, das „Alle setzen“ auf dem lokalen Gerät und auf jedem aufgeführten Gerät setzt.</translation>
    </message>
    <message>
        <source>Device Password</source>
        <translation>Gerätekennwort</translation>
    </message>
    <message>
        <source>The password printed on the remote device. Return adds the device.</source>
        <translation>Das auf dem entfernten Gerät aufgedruckte Kennwort. Die Eingabetaste fügt das Gerät hinzu.</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Kennwort</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>Remote devices</source>
        <translation>Entfernte Geräte</translation>
    </message>
    <message>
        <source>The listed remote devices: masked device password, the result of the last Set All, and the device&apos;s MAC address.</source>
        <translation>Die aufgeführten entfernten Geräte: verdecktes Gerätekennwort, Ergebnis des letzten „Alle setzen“ und MAC-Adresse des Geräts.</translation>
    </message>
    <message>
        <source>Remote &amp;Passwords</source>
        <extracomment>The &amp; marks the Alt key that moves to the list.</extracomment>
        <translation>Entfernte &amp;Kennwörter</translation>
    </message>
    <message>
        <source>&amp;Set All</source>
        <translation>&amp;Alle setzen</translation>
    </message>
    <message>
        <source>Set All</source>
        <translation>Alle setzen</translation>
    </message>
    <message>
        <source>Set the network password on the local device and on every listed device.</source>
        <translation>Das Netzwerkkennwort auf dem lokalen Gerät und auf jedem aufgeführten Gerät setzen.</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Remove the selected devices from the list.</source>
        <translation>Die ausgewählten Geräte aus der Liste entfernen.</translation>
    </message>
    <message>
        <source>&amp;Device Password</source>
        <translation>&amp;Gerätekennwort</translation>
    </message>
    <message>
        <source>&amp;Network Password</source>
        <translation>&amp;Netzwerkkennwort</translation>
    </message>
    <message>
        <source>Sh&amp;ow</source>
        <translation>&amp;Zeigen</translation>
    </message>
    <message>
        <source>Show the device password in clear.</source>
        <translation>Das Gerätekennwort im Klartext zeigen.</translation>
    </message>
    <message>
        <source>The network password was not set: %1</source>
        <translation>Das Netzwerkkennwort wurde nicht festgelegt: %1</translation>
    </message>
    <message>
        <source>The network password could not be sent to the local device. Check that the adapter is plugged in and up, then press Set All again.</source>
        <translation>Das Netzwerkkennwort konnte nicht an das lokale Gerät gesendet werden. Prüfen Sie, ob der Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut „Alle setzen“.</translation>
    </message>
    <message>
        <source>The local device uses the network password now, at %1.</source>
        <extracomment>%1 is the time (hours:minutes).</extracomment>
        <translation>Das lokale Gerät verwendet das Netzwerkkennwort jetzt, seit %1.</translation>
    </message>
    <message>
        <source>The listed device uses the network password now, at %1.</source>
        <extracomment>%1 is the time (hours:minutes).</extracomment>
        <translation>Das aufgeführte Gerät verwendet das Netzwerkkennwort jetzt, seit %1.</translation>
    </message>
    <message>
        <source>All %1 devices use the network password now, at %2.</source>
        <translation>Alle %1 Geräte verwenden das Netzwerkkennwort jetzt, seit %2.</translation>
    </message>
    <message>
        <source>Remove 1 device? Its device password is needed to add it again.</source>
        <translation>1 Gerät entfernen? Um es wieder hinzuzufügen, wird sein Gerätekennwort benötigt.</translation>
    </message>
    <message>
        <source>Remove %1 devices? Their device passwords are needed to add them again.</source>
        <translation>%1 Geräte entfernen? Um sie wieder hinzuzufügen, werden ihre Gerätekennwörter benötigt.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>corva::ui::DesktopNotifier</name>
    <message>
        <source>Poor</source>
        <extracomment>A link-quality band, as in &quot;The link quality fell from Fair to Poor.&quot;</extracomment>
        <translation>Schlecht</translation>
    </message>
    <message>
        <source>Fair</source>
        <extracomment>A link-quality band (not an average), as in &quot;... fell from Fair to Poor.&quot;</extracomment>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>Excellent</source>
        <extracomment>A link-quality band, as in &quot;... fell from Excellent to Fair.&quot;</extracomment>
        <translation>Ausgezeichnet</translation>
    </message>
    <message>
        <source>Station %1 has left the powerline network.</source>
        <extracomment>%1 is the station&apos;s MAC address.</extracomment>
        <translation>Station %1 hat das Powerline-Netzwerk verlassen.</translation>
    </message>
    <message>
        <source>Station %1 is back on the powerline network.</source>
        <extracomment>%1 is the station&apos;s MAC address.</extracomment>
        <translation>Station %1 ist wieder im Powerline-Netzwerk.</translation>
    </message>
    <message>
        <source>The link quality fell from %1 to %2.</source>
        <extracomment>%1 and %2 are link-quality bands: Poor, Fair, Excellent.</extracomment>
        <translation>Die Verbindungsqualität ist von %1 auf %2 gesunken.</translation>
    </message>
    <message>
        <source>The local powerline device %1 answers again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Das lokale Powerline-Gerät %1 antwortet wieder.</translation>
    </message>
    <message>
        <source>The local powerline device %1 does not answer: its adapter is down or unplugged.</source>
        <translation>Das lokale Powerline-Gerät %1 antwortet nicht: Sein Adapter ist inaktiv oder ausgesteckt.</translation>
    </message>
    <message>
        <source>The local powerline device %1 does not answer.</source>
        <translation>Das lokale Powerline-Gerät %1 antwortet nicht.</translation>
    </message>
</context>
<context>
    <name>corva::ui::DevicePage</name>
    <message>
        <source>Connected to %1</source>
        <extracomment>The state line of the Device page; %1 is the device&apos;s MAC address.</extracomment>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>Local powerline devices</source>
        <translation>Lokale Powerline-Geräte</translation>
    </message>
    <message>
        <source>Select the local device to work with and press Connect.</source>
        <translation>Wählen Sie das lokale Gerät, mit dem Sie arbeiten möchten, und drücken Sie „Verbinden“.</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Work with the device selected in the list.</source>
        <translation>Mit dem in der Liste ausgewählten Gerät arbeiten.</translation>
    </message>
    <message>
        <source>The powerline &amp;devices connected to your PC are shown below.  You can select a desired local device from the list, and click the &apos;Connect&apos; button to access your network.</source>
        <extracomment>The &amp; marks the Alt key that moves to the list of devices.</extracomment>
        <translation>Unten sehen Sie die an Ihren PC angeschlossenen Powerline-&amp;Geräte.  Wählen Sie ein lokales Gerät aus der Liste und klicken Sie auf „Verbinden“, um auf Ihr Netzwerk zuzugreifen.</translation>
    </message>
    <message>
        <source>Link quality</source>
        <translation>Verbindungsqualität</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>&amp;State:</source>
        <translation>&amp;Zustand:</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Aktualisieren</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Look for the local powerline devices again.</source>
        <translation>Erneut nach den lokalen Powerline-Geräten suchen.</translation>
    </message>
</context>
<context>
    <name>corva::ui::HistoryPage</name>
    <message>
        <source>&amp;Span:</source>
        <translation>&amp;Zeitraum:</translation>
    </message>
    <message>
        <source>Last hour</source>
        <translation>Letzte Stunde</translation>
    </message>
    <message>
        <source>Last day</source>
        <translation>Letzter Tag</translation>
    </message>
    <message>
        <source>Last week</source>
        <translation>Letzte Woche</translation>
    </message>
    <message>
        <source>Last month</source>
        <translation>Letzter Monat</translation>
    </message>
    <message>
        <source>Last year</source>
        <translation>Letztes Jahr</translation>
    </message>
    <message>
        <source>Span</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Mbit/s</source>
        <translation>Mbit/s</translation>
    </message>
    <message>
        <source>Rate of each station over the span</source>
        <translation>Rate jeder Station im Zeitraum</translation>
    </message>
    <message>
        <source>Stations ever seen</source>
        <translation>Alle je gesehenen Stationen</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>First seen</source>
        <translation>Zuerst gesehen</translation>
    </message>
    <message>
        <source>Last seen</source>
        <translation>Zuletzt gesehen</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Durchschnitt</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Answered</source>
        <translation>Geantwortet</translation>
    </message>
    <message>
        <source>No rates have been recorded yet. The history fills with every scan and every minute of monitoring, and this page draws it.</source>
        <translation>Es wurden noch keine Raten aufgezeichnet. Der Verlauf füllt sich mit jeder Suche und jeder Minute der Überwachung, und diese Seite zeichnet ihn.</translation>
    </message>
    <message>
        <source>The history is switched off in corvalink.conf: no new rates are recorded.</source>
        <translation>Der Verlauf ist in corvalink.conf abgeschaltet: Neue Raten werden nicht aufgezeichnet.</translation>
    </message>
    <message>
        <source>Poor</source>
        <translation>Schlecht</translation>
    </message>
    <message>
        <source>Fair</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>Ausgezeichnet</translation>
    </message>
    <message>
        <source>Link quality: %1</source>
        <translation>Verbindungsqualität: %1</translation>
    </message>
    <message>
        <source>No rate was recorded in this span.</source>
        <translation>In diesem Zeitraum wurde keine Rate aufgezeichnet.</translation>
    </message>
    <message numerus="yes">
        <source>%1 Mbit/s (%2 to %3, %n rates)</source>
        <translation>
            <numerusform>%1 Mbit/s (%2 bis %3, %n Rate)</numerusform>
            <numerusform>%1 Mbit/s (%2 bis %3, %n Raten)</numerusform>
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
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>Netzwerk</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>Sicherheit</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Pages</source>
        <translation>Seiten</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>You typed a network password but did not set it.</source>
        <translation>Sie haben ein Netzwerkkennwort eingegeben, es aber nicht festgelegt.</translation>
    </message>
    <message>
        <source>You typed a device password but did not add the device.</source>
        <translation>Sie haben ein Gerätekennwort eingegeben, das Gerät aber nicht hinzugefügt.</translation>
    </message>
    <message>
        <source>&amp;Set it now</source>
        <translation>Jetzt &amp;festlegen</translation>
    </message>
    <message>
        <source>&amp;Add it now</source>
        <translation>Jetzt &amp;hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Discard</source>
        <translation>&amp;Verwerfen</translation>
    </message>
    <message>
        <source>&amp;Back</source>
        <translation>&amp;Zurück</translation>
    </message>
    <message>
        <source>Close the window. Your changes were applied when you made them.</source>
        <translation>Das Fenster schließen. Ihre Änderungen wurden bereits beim Vornehmen übernommen.</translation>
    </message>
    <message>
        <source>Close the window and release the adapters. Changes already applied are kept: Cancel does not undo them.</source>
        <translation>Das Fenster schließen und die Adapter freigeben. Bereits übernommene Änderungen bleiben: „Abbrechen“ macht sie nicht rückgängig.</translation>
    </message>
</context>
<context>
    <name>corva::ui::Messages</name>
    <message>
        <source>The Device Password Entered is Invalid.
Please Enter a Valid Device Password</source>
        <translation>Das eingegebene Gerätekennwort ist ungültig.
Bitte geben Sie ein gültiges Gerätekennwort ein.</translation>
    </message>
    <message>
        <source>Duplicate Password Entry</source>
        <translation>Kennwort bereits vorhanden</translation>
    </message>
    <message>
        <source>The Device Password Entered has already been added.
Please Enter Another Device Password</source>
        <translation>Das eingegebene Gerätekennwort wurde bereits hinzugefügt.
Bitte geben Sie ein anderes Gerätekennwort ein.</translation>
    </message>
    <message>
        <source>No Response From Device</source>
        <translation>Keine Antwort vom Gerät</translation>
    </message>
    <message>
        <source>A Device With The Entered Password Was Not Detected. 
Please Verify The Password and Check The Connection To Your Device.</source>
        <translation>Es wurde kein Gerät mit dem eingegebenen Kennwort gefunden. 
Bitte prüfen Sie das Kennwort und die Verbindung zu Ihrem Gerät.</translation>
    </message>
    <message>
        <source>Remote Device Table Full</source>
        <translation>Gerätetabelle voll</translation>
    </message>
    <message>
        <source>All %1 remote device entries are in use.
Remove a device before adding another one.</source>
        <extracomment>%1 is the number of remote device entries (32).</extracomment>
        <translation>Alle %1 Einträge für entfernte Geräte sind belegt.
Entfernen Sie ein Gerät, bevor Sie ein weiteres hinzufügen.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>FEHLER</translation>
    </message>
    <message>
        <source>Link Quality: Poor</source>
        <translation>Verbindungsqualität: Schlecht</translation>
    </message>
    <message>
        <source>Link Quality: Fair</source>
        <translation>Verbindungsqualität: Mittel</translation>
    </message>
    <message>
        <source>Link Quality: Excellent</source>
        <translation>Verbindungsqualität: Ausgezeichnet</translation>
    </message>
    <message>
        <source>No Access to the Network Adapters</source>
        <translation>Kein Zugriff auf die Netzwerkadapter</translation>
    </message>
    <message>
        <source>Corvalink may not use the network adapters. Ask an administrator to add you to the group corvalink, then log in again.</source>
        <translation>Corvalink darf die Netzwerkadapter nicht verwenden. Bitten Sie einen Administrator, Sie in die Gruppe corvalink aufzunehmen, und melden Sie sich danach neu an.</translation>
    </message>
    <message>
        <source>Corvalink cannot find its network helper. Install Corvalink again.</source>
        <translation>Corvalink findet sein Netzwerk-Hilfsprogramm nicht. Installieren Sie Corvalink erneut.</translation>
    </message>
    <message>
        <source>Invalid Configuration</source>
        <translation>Ungültige Konfiguration</translation>
    </message>
    <message>
        <source>Your Powerline hardware is not compatible with the Corvalink.
Please check your user&apos;s manual for a list of compatable hardware.</source>
        <translation>Ihre Powerline-Hardware ist nicht mit Corvalink kompatibel.
Eine Liste kompatibler Hardware finden Sie im Benutzerhandbuch.</translation>
    </message>
    <message>
        <source>Analyzing your powerline network, please wait....</source>
        <translation>Ihr Powerline-Netzwerk wird analysiert, bitte warten....</translation>
    </message>
    <message>
        <source>Scanning for powerline network adapters, please wait....</source>
        <translation>Powerline-Netzwerkadapter werden gesucht, bitte warten....</translation>
    </message>
    <message>
        <source>PLC Device</source>
        <translation>PLC-Gerät</translation>
    </message>
    <message>
        <source>Corvalink is in use by corvactl; try again when it has finished.</source>
        <translation>Corvalink wird gerade von corvactl verwendet; versuchen Sie es erneut, wenn corvactl fertig ist.</translation>
    </message>
    <message>
        <source>Invalid Password Entry</source>
        <translation>Ungültiges Kennwort</translation>
    </message>
    <message>
        <source>The Network Password Entered is Invalid.
Please Enter a Valid Network Password</source>
        <translation>Das eingegebene Netzwerkkennwort ist ungültig.
Bitte geben Sie ein gültiges Netzwerkkennwort ein.</translation>
    </message>
    <message>
        <source>Corvalink cannot tell whether corvactl or another Corvalink is running (%1); it does not start, so that two programs never change the same settings.</source>
        <extracomment>%1 says why the lock file could not be used.</extracomment>
        <translation>Corvalink kann nicht feststellen, ob corvactl oder ein anderes Corvalink läuft (%1); es startet nicht, damit nie zwei Programme dieselben Einstellungen ändern.</translation>
    </message>
    <message>
        <source>Settings Not Saved</source>
        <translation>Einstellungen nicht gespeichert</translation>
    </message>
    <message>
        <source>The settings could not be saved: wizard.data keeps its earlier contents.
Check that its folder can be written and that the disk is not full, then try again.</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden: wizard.data behält seinen bisherigen Inhalt.
Prüfen Sie, ob sein Ordner beschreibbar und die Festplatte nicht voll ist, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Reading the local device&apos;s parameters...</source>
        <translation>Die Parameter des lokalen Geräts werden gelesen...</translation>
    </message>
    <message>
        <source>The network interfaces could not be opened: this user is not allowed to use the adapters.</source>
        <translation>Die Netzwerkschnittstellen konnten nicht geöffnet werden: Dieser Benutzer darf die Adapter nicht verwenden.</translation>
    </message>
    <message>
        <source>No network interface was found that is up and is Ethernet (loopback is not used). Plug the powerline adapter in and check that its interface is up.</source>
        <translation>Es wurde keine aktive Ethernet-Netzwerkschnittstelle gefunden (Loopback wird nicht verwendet). Stecken Sie den Powerline-Adapter ein und prüfen Sie, ob seine Schnittstelle aktiv ist.</translation>
    </message>
    <message>
        <source>Interfaces looked at: %1. No compatible powerline device answered on any of them.</source>
        <extracomment>%1 lists the network interfaces that were looked at.</extracomment>
        <translation>Geprüfte Schnittstellen: %1. Auf keiner davon hat ein kompatibles Powerline-Gerät geantwortet.</translation>
    </message>
    <message>
        <source>probed</source>
        <translation>geprüft</translation>
    </message>
    <message>
        <source>no such interface</source>
        <translation>keine solche Schnittstelle</translation>
    </message>
    <message>
        <source>down</source>
        <translation>deaktiviert</translation>
    </message>
    <message>
        <source>no carrier</source>
        <translation>kein Träger (Kabel oder Adapter nicht verbunden)</translation>
    </message>
    <message>
        <source>loopback</source>
        <translation>Loopback</translation>
    </message>
    <message>
        <source>not Ethernet</source>
        <translation>kein Ethernet</translation>
    </message>
    <message>
        <source>tunnel; never opened</source>
        <translation>Tunnel; wird nie geöffnet</translation>
    </message>
    <message>
        <source>bridge master; its ports are probed</source>
        <translation>Bridge; ihre Ports werden geprüft</translation>
    </message>
    <message>
        <source>bond master; its ports are probed</source>
        <translation>Bond; seine Ports werden geprüft</translation>
    </message>
    <message>
        <source>sub-interface (VLAN, macvlan or ipvlan)</source>
        <translation>Unterschnittstelle (VLAN, macvlan oder ipvlan)</translation>
    </message>
    <message>
        <source>tun/tap</source>
        <translation>tun/tap-Schnittstelle</translation>
    </message>
    <message>
        <source>wireless</source>
        <translation>WLAN</translation>
    </message>
    <message>
        <source>container link</source>
        <translation>Container-Verbindung</translation>
    </message>
    <message>
        <source>virtual, no wire</source>
        <translation>virtuell, ohne Leitung</translation>
    </message>
    <message>
        <source>not named</source>
        <translation>nicht angegeben</translation>
    </message>
    <message>
        <source>%1 adapters are open already</source>
        <extracomment>%1 is the most adapters Corvalink opens at once (16).</extracomment>
        <translation>%1 Adapter sind bereits geöffnet</translation>
    </message>
    <message>
        <source>Network Interface Not Usable</source>
        <translation>Netzwerkschnittstelle nicht verwendbar</translation>
    </message>
    <message>
        <source>A network interface named in %1 cannot be used.</source>
        <translation>Eine in %1 angegebene Netzwerkschnittstelle kann nicht verwendet werden.</translation>
    </message>
    <message>
        <source>Name the interface of the powerline adapter, or remove the name to let Corvalink choose.</source>
        <translation>Geben Sie die Schnittstelle des Powerline-Adapters an oder entfernen Sie die Angabe, damit Corvalink selbst wählt.</translation>
    </message>
    <message>
        <source>The README&apos;s section &quot;Troubleshooting&quot; tells what to check.</source>
        <extracomment>The README&apos;s section title stays in English: the README is in English.</extracomment>
        <translation>Der Abschnitt „Troubleshooting“ der README sagt, was zu prüfen ist.</translation>
    </message>
    <message>
        <source>Password length illegal, use %1-%2 chars</source>
        <extracomment>%1 and %2 are the shortest and the longest password&apos;s length (4 and 24).</extracomment>
        <translation>Unzulässige Kennwortlänge, verwenden Sie %1 bis %2 Zeichen</translation>
    </message>
    <message>
        <source>Illegal character in password, CTRL and ALT characters not allowed.</source>
        <translation>Unzulässiges Zeichen im Kennwort, STRG- und ALT-Zeichen sind nicht erlaubt.</translation>
    </message>
    <message>
        <source>You typed %1 characters.</source>
        <extracomment>%1 counts the characters typed into the password field.</extracomment>
        <translation>Sie haben %1 Zeichen eingegeben.</translation>
    </message>
    <message>
        <source>The powerline adapter is not connected</source>
        <translation>Der Powerline-Adapter ist nicht verbunden</translation>
    </message>
    <message>
        <source>The local powerline device does not answer</source>
        <translation>Das lokale Powerline-Gerät antwortet nicht</translation>
    </message>
    <message>
        <source>Link Quality: not measured yet</source>
        <translation>Verbindungsqualität: noch nicht gemessen</translation>
    </message>
    <message>
        <source>No other device answers with this network password; give them the same password on the Advanced page.</source>
        <translation>Kein anderes Gerät antwortet mit diesem Netzwerkkennwort; geben Sie den anderen Geräten auf der Seite „Erweitert“ dasselbe Kennwort.</translation>
    </message>
    <message>
        <source>No Parameters From The Local Device</source>
        <translation>Keine Parameter vom lokalen Gerät</translation>
    </message>
    <message>
        <source>The local powerline device has not reported its parameters, so nothing was sent. Check that the powerline adapter is plugged in and up, then try again.</source>
        <translation>Das lokale Powerline-Gerät hat seine Parameter nicht gemeldet, daher wurde nichts gesendet. Prüfen Sie, ob der Powerline-Adapter eingesteckt und aktiv ist, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Local Device Did Not Confirm</source>
        <translation>Lokales Gerät hat nicht bestätigt</translation>
    </message>
    <message>
        <source>The local powerline device did not confirm that its own keys were put back, so no remote device could be confirmed. Check that the powerline adapter is plugged in and up, then press Set All again.</source>
        <translation>Das lokale Powerline-Gerät hat nicht bestätigt, dass seine eigenen Schlüssel zurückgesetzt wurden, daher konnte kein entferntes Gerät bestätigt werden. Prüfen Sie, ob der Powerline-Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut „Alle setzen“.</translation>
    </message>
    <message>
        <source>The local powerline device now reports a kind Corvalink cannot use; it is no longer used</source>
        <translation>Das lokale Powerline-Gerät meldet jetzt einen Typ, den Corvalink nicht verwenden kann; es wird nicht mehr verwendet</translation>
    </message>
    <message>
        <source>Connection to the Network Helper Lost</source>
        <translation>Verbindung zum Netzwerk-Hilfsprogramm verloren</translation>
    </message>
    <message>
        <source>The connection to the network helper was lost: nothing can be sent to or received from the powerline devices. Press Refresh to start it again.</source>
        <translation>Die Verbindung zum Netzwerk-Hilfsprogramm ist verloren: An die Powerline-Geräte kann nichts gesendet und von ihnen nichts empfangen werden. Drücken Sie „Aktualisieren“, um es neu zu starten.</translation>
    </message>
    <message>
        <source>Local Device Keys Not Restored</source>
        <translation>Schlüssel des lokalen Geräts nicht wiederhergestellt</translation>
    </message>
    <message>
        <source>The keys of the local device could not be put back (the adapter or the network helper went away). It may be left on a temporary key and not reach the other devices. When the adapter is back, press Set Local on the Security page.</source>
        <translation>Die Schlüssel des lokalen Geräts konnten nicht zurückgesetzt werden (der Adapter oder das Netzwerk-Hilfsprogramm ist weg). Es kann auf einem vorübergehenden Schlüssel geblieben sein und die anderen Geräte nicht erreichen. Sobald der Adapter wieder da ist, drücken Sie auf der Seite „Sicherheit“ auf „Lokal festlegen“.</translation>
    </message>
    <message>
        <source>%1 to %2 characters: letters A⁠–⁠Z, a⁠–⁠z, digits, space and ASCII punctuation.</source>
        <extracomment>%1 and %2 are the shortest and the longest password&apos;s length (4 and 24).</extracomment>
        <translation>%1 bis %2 Zeichen: Buchstaben A⁠–⁠Z, a⁠–⁠z, Ziffern, Leerzeichen und ASCII-Satzzeichen.</translation>
    </message>
    <message>
        <source>%1 cannot be used in a password.</source>
        <extracomment>%1 is the first character of the typed password that the rules refuse, in quotes, or its code (U+0009) when it is a control character.</extracomment>
        <translation>%1 kann in einem Kennwort nicht verwendet werden.</translation>
    </message>
    <message>
        <source>Corvalink is in use by “%1” (process %2); try again when it has finished.</source>
        <extracomment>%1 is the command that holds the adapters (&quot;corvactl set-all&quot;), %2 its process number.</extracomment>
        <translation>Corvalink wird von „%1“ verwendet (Prozess %2); versuchen Sie es erneut, wenn es beendet ist.</translation>
    </message>
    <message>
        <source>Corvalink is in use by “corvactl monitor” (process %1), which watches the network until it is stopped.</source>
        <extracomment>%1 is the process number of &quot;corvactl monitor&quot;.</extracomment>
        <translation>Corvalink wird von „corvactl monitor“ verwendet (Prozess %1), das das Netzwerk überwacht, bis es beendet wird.</translation>
    </message>
    <message>
        <source>Stop the service with “systemctl stop corvalink-monitor”, or end “corvactl monitor” where it was started, then start Corvalink again. Meanwhile “corvactl history” shows the rates the monitor records.</source>
        <translation>Beenden Sie den Dienst mit „systemctl stop corvalink-monitor“ oder beenden Sie „corvactl monitor“ dort, wo es gestartet wurde, und starten Sie Corvalink dann erneut. Bis dahin zeigt „corvactl history“ die Raten, die die Überwachung aufzeichnet.</translation>
    </message>
</context>
<context>
    <name>corva::ui::NetworkPage</name>
    <message>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>Stations on the powerline network</source>
        <translation>Stationen im Powerline-Netzwerk</translation>
    </message>
    <message>
        <source>Every station found, with its estimated data rate in megabits per second.</source>
        <translation>Jede gefundene Station mit ihrer geschätzten Datenrate in Megabit pro Sekunde.</translation>
    </message>
    <message>
        <source>The following &amp;devices are located on your powerline network.</source>
        <extracomment>The &amp; marks the Alt key that moves to the list.</extracomment>
        <translation>Die folgenden &amp;Geräte befinden sich in Ihrem Powerline-Netzwerk.</translation>
    </message>
    <message>
        <source>&amp;Scan Powerline Network</source>
        <translation>Powerline-Netzwerk &amp;durchsuchen</translation>
    </message>
    <message>
        <source>Scan Powerline Network</source>
        <translation>Powerline-Netzwerk durchsuchen</translation>
    </message>
    <message>
        <source>Data Rate (Mbit/s)</source>
        <translation>Datenrate (Mbit/s)</translation>
    </message>
    <message>
        <source>Look for every station and estimate its rate again, for up to 10 seconds. Cancel stops the scan and keeps the list as it is.</source>
        <translation>Alle Stationen erneut suchen und ihre Raten schätzen, bis zu 10 Sekunden lang. „Abbrechen“ beendet die Suche und lässt die Liste, wie sie ist.</translation>
    </message>
</context>
<context>
    <name>corva::ui::ProgressBar</name>
    <message>
        <source>%1 of %2</source>
        <extracomment>A progress bar&apos;s position as read aloud: %1 the position, %2 the end.</extracomment>
        <translation>%1 von %2</translation>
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
        <translation>Powerline-Netzwerksuche</translation>
    </message>
    <message>
        <source>Scanning your powerline network, please wait...</source>
        <translation>Ihr Powerline-Netzwerk wird durchsucht, bitte warten...</translation>
    </message>
    <message>
        <source>Scan progress</source>
        <translation>Fortschritt der Suche</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stop the scan. The list keeps the stations it showed before.</source>
        <translation>Die Suche beenden. Die Liste behält die Stationen, die sie vorher zeigte.</translation>
    </message>
</context>
<context>
    <name>corva::ui::SecurityPage</name>
    <message>
        <source>Note that you will need to setup each device on your powerline network with the same Network Password. </source>
        <translation>Beachten Sie, dass Sie jedes Gerät in Ihrem Powerline-Netzwerk mit demselben Netzwerkkennwort einrichten müssen. </translation>
    </message>
    <message>
        <source>&amp;Network Password</source>
        <extracomment>The &amp; marks the Alt key that moves to the password.</extracomment>
        <translation>&amp;Netzwerkkennwort</translation>
    </message>
    <message>
        <source>Network Password</source>
        <translation>Netzwerkkennwort</translation>
    </message>
    <message>
        <source>The password of your powerline network, %1 to %2 characters. Return sets it on the local device.</source>
        <extracomment>%1 and %2 are the shortest and the longest password&apos;s length (4 and 24).</extracomment>
        <translation>Das Kennwort Ihres Powerline-Netzwerks, %1 bis %2 Zeichen. Die Eingabetaste setzt es auf dem lokalen Gerät.</translation>
    </message>
    <message>
        <source>Enter your own private password in the Network Password box below. Press the Set Local button to set the local device password.</source>
        <translation>Geben Sie unten im Feld „Netzwerkkennwort“ Ihr eigenes privates Kennwort ein. Drücken Sie „Lokal festlegen“, um das Kennwort des lokalen Geräts zu setzen.</translation>
    </message>
    <message>
        <source>&amp;Restore Default</source>
        <translation>&amp;Standard wiederherstellen</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>Standard wiederherstellen</translation>
    </message>
    <message>
        <source>Set the factory default network password on the local device.</source>
        <translation>Das werkseitige Netzwerkkennwort auf dem lokalen Gerät setzen.</translation>
    </message>
    <message>
        <source>Set &amp;Local</source>
        <translation>&amp;Lokal festlegen</translation>
    </message>
    <message>
        <source>Set Local</source>
        <translation>Lokal festlegen</translation>
    </message>
    <message>
        <source>Set the network password typed above on the local device.</source>
        <translation>Das oben eingegebene Netzwerkkennwort auf dem lokalen Gerät setzen.</translation>
    </message>
    <message>
        <source>Restore the factory password on the local device? Your other devices keep the network password you set and will not be reachable until you set it again.</source>
        <translation>Das Werkskennwort auf dem lokalen Gerät wiederherstellen? Ihre anderen Geräte behalten das von Ihnen festgelegte Netzwerkkennwort und sind nicht erreichbar, bis Sie es erneut festlegen.</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The network password was not set: %1</source>
        <translation>Das Netzwerkkennwort wurde nicht festgelegt: %1</translation>
    </message>
    <message>
        <source>The network password could not be sent to the local device %1. Check that the adapter is plugged in and up, then press Set Local again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Das Netzwerkkennwort konnte nicht an das lokale Gerät %1 gesendet werden. Prüfen Sie, ob der Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut „Lokal festlegen“.</translation>
    </message>
    <message>
        <source>The factory password was set on the local device %1 at %2.</source>
        <extracomment>%1 is the local device&apos;s MAC address, %2 the time (hours:minutes).</extracomment>
        <translation>Das Werkskennwort wurde um %2 auf dem lokalen Gerät %1 festgelegt.</translation>
    </message>
    <message>
        <source>The network password was set on the local device %1 at %2.</source>
        <extracomment>%1 is the local device&apos;s MAC address, %2 the time (hours:minutes).</extracomment>
        <translation>Das Netzwerkkennwort wurde um %2 auf dem lokalen Gerät %1 festgelegt.</translation>
    </message>
    <message>
        <source>It could not be saved in wizard.data.</source>
        <translation>Es konnte nicht in wizard.data gespeichert werden.</translation>
    </message>
    <message>
        <source>Nothing was sent: the local device has not reported its parameters. Check that the adapter is plugged in and up, then press Set Local again.</source>
        <translation>Es wurde nichts gesendet: Das lokale Gerät hat seine Parameter nicht gemeldet. Prüfen Sie, ob der Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut „Lokal festlegen“.</translation>
    </message>
    <message>
        <source>The factory password was sent to the local device %1, but the local device did not confirm it. Check that the adapter is plugged in and up, then press Restore Default again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Das Werkskennwort wurde an das lokale Gerät %1 gesendet, aber das lokale Gerät hat es nicht bestätigt. Prüfen Sie, ob der Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut „Standard wiederherstellen“.</translation>
    </message>
    <message>
        <source>The network password was sent to the local device %1, but the local device did not confirm it. Check that the adapter is plugged in and up, then press Set Local again.</source>
        <extracomment>%1 is the local device&apos;s MAC address.</extracomment>
        <translation>Das Netzwerkkennwort wurde an das lokale Gerät %1 gesendet, aber das lokale Gerät hat es nicht bestätigt. Prüfen Sie, ob der Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut „Lokal festlegen“.</translation>
    </message>
</context>
<context>
    <name>corva::ui::StartupSplash</name>
    <message>
        <source>Adapter %1: %2 (try %3 of %4)</source>
        <extracomment>%1 the adapter&apos;s number, %2 its interface name, %3 and %4 the probe try.</extracomment>
        <translation>Adapter %1: %2 (Versuch %3 von %4)</translation>
    </message>
</context>
<context>
    <name>corva::ui::TransactionWindow</name>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Ergebnisse</translation>
    </message>
    <message>
        <source>Setting the network password, please wait...</source>
        <translation>Das Netzwerkkennwort wird gesetzt, bitte warten...</translation>
    </message>
    <message>
        <source>Setting the network password on the local device: %1</source>
        <extracomment>%1 the local device&apos;s MAC address.</extracomment>
        <translation>Das Netzwerkkennwort wird auf dem lokalen Gerät gesetzt: %1</translation>
    </message>
    <message>
        <source>Setting the network password on device %1 of %2: %3</source>
        <extracomment>%1 and %2 count the devices, %3 is the device&apos;s MAC address.</extracomment>
        <translation>Das Netzwerkkennwort wird auf Gerät %1 von %2 gesetzt: %3</translation>
    </message>
    <message>
        <source>%1 (local device)</source>
        <translation>%1 (lokales Gerät)</translation>
    </message>
    <message>
        <source>Looking for the device with the entered password, please wait...</source>
        <translation>Das Gerät mit dem eingegebenen Kennwort wird gesucht, bitte warten...</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>%1 of %2 devices use the network password now. Not reached: %3 — check that it is plugged in, then press Set All again.</source>
        <extracomment>%1 devices of %2 took the password; %3 lists the MAC addresses of the others.</extracomment>
        <translation>%1 von %2 Geräten verwenden jetzt das Netzwerkkennwort. Nicht erreicht: %3 – prüfen Sie, ob es eingesteckt ist, und drücken Sie dann erneut „Alle setzen“.</translation>
    </message>
    <message>
        <source>Checking which devices answer under the new network password, please wait...</source>
        <translation>Es wird geprüft, welche Geräte unter dem neuen Netzwerkkennwort antworten, bitte warten...</translation>
    </message>
</context>
</TS>
