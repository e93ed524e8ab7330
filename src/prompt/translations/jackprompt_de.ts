<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>corva::prompt::PromptWindow</name>
    <message>
        <source>Corvaplex - Connect Hardware</source>
        <translation>Corvaplex - Hardware anschließen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>To complete the installation of your USB Adaptor, plug it into a USB port on your PC now.</source>
        <translation>Um die Installation Ihres USB-Adapters abzuschließen, stecken Sie ihn jetzt in einen USB-Anschluss Ihres PCs.</translation>
    </message>
    <message>
        <source>If this is the first time this adaptor has been plugged in, your system sets it up by itself; this takes a few seconds.  Press the OK button below when its network connection appears.</source>
        <translation>Wird dieser Adapter zum ersten Mal eingesteckt, richtet Ihr System ihn selbst ein; das dauert einige Sekunden.  Drücken Sie unten auf OK, sobald seine Netzwerkverbindung erscheint.</translation>
    </message>
</context>
</TS>
