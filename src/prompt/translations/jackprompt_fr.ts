<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>corva::prompt::PromptWindow</name>
    <message>
        <source>Corvaplex - Connect Hardware</source>
        <translation>Corvaplex - Connecter le matériel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>To complete the installation of your USB Adaptor, plug it into a USB port on your PC now.</source>
        <translation>Pour terminer l’installation de votre adaptateur USB, branchez-le maintenant sur un port USB de votre PC.</translation>
    </message>
    <message>
        <source>If this is the first time this adaptor has been plugged in, your system sets it up by itself; this takes a few seconds.  Press the OK button below when its network connection appears.</source>
        <translation>Si cet adaptateur est branché pour la première fois, votre système le configure de lui-même ; cela prend quelques secondes.  Appuyez sur le bouton OK ci-dessous lorsque sa connexion réseau apparaît.</translation>
    </message>
</context>
</TS>
