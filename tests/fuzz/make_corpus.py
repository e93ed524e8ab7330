#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small, well-formed inputs.

Run from anywhere; the files land in tests/fuzz/corpus/<target>/. The input
layouts are described at the top of fuzz_<target>.cpp.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

BCAST = bytes([0xFF] * 6)
LOCAL = bytes([0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x5B])   # the local device of fuzz_receive
REMOTE = bytes([0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x99])  # the remote device SetRemoteKey asks for
ADAPTER = [bytes([0x02, 0, 0, 0, 0, 0x10 + a]) for a in range(3)]
STATIONS = [bytes([0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x60 + i]) for i in range(4)]
NETWORK_KEY = bytes([0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10])


def header(dst, src, entry_type, entry_length, body, size):
    f = bytearray(size)
    f[0:6] = dst
    f[6:12] = src
    f[12:14] = b"\x88\x7b"
    f[14] = 1
    f[15] = entry_type
    f[16] = entry_length
    f[17] = body
    return f


def station_reply(src, dst=None):
    return bytes(header(dst or ADAPTER[0], src, 8, 0, 0, 60))


def statistics_reply(kind, rates, src=LOCAL):
    f = header(ADAPTER[0], src, 26, 187, kind, 204)
    for j, (mac, value) in enumerate(rates):
        at = 24 + 12 * j
        f[at:at + 6] = mac
        f[at + 6:at + 8] = struct.pack("<H", value)
    return bytes(f)


def device_notice(body=0x05):
    return bytes(header(ADAPTER[0], LOCAL, 30, 4, body, 60))


def local_answer(entry_type=8):
    return bytes(header(LOCAL, LOCAL, entry_type, 0, 0, 60))


def block(seed):
    b = bytearray(range(seed, seed + 50))
    b[23] = 0x40
    b[24] = 0x00
    b[25] = 0x01
    return bytes(b)


def parameter_reply(copy, blk):
    f = header(ADAPTER[0], LOCAL, 25, 51, copy, 68)
    f[18:68] = blk
    return bytes(f)


def after_set_key(blk):
    """The block SetKey to the local device (key 1, mode value 1) expects back."""
    b = bytearray(blk)
    b[23] |= 0x40
    b[25] = 1
    b[14] = 1
    b[15:23] = NETWORK_KEY
    return bytes(b)


def receive_input(setup, kind, second, ticks, frames):
    out = bytearray([setup, kind, second, ticks])
    for selector, frame in frames:
        out.append(selector)
        out += struct.pack("<H", len(frame))
        out += frame
    return bytes(out)


def early(adapter=0):
    return adapter


def late(delay_steps, adapter=0):
    return adapter | 4 | (delay_steps << 3)


PARAM_SEEN = 0x10
FOUND = 0x20
SET_KEY, SET_REMOTE_KEY, DETECT = 0x40, 0x80, 0xC0
SCANNING = 0x80


def receive_seeds():
    blk = block(0x11)
    rates = [(STATIONS[0], 100), (STATIONS[1], 372), (bytes([STATIONS[2][0] | 1]) + STATIONS[2][1:], 1000)]
    yield "monitor_cycle", receive_input(
        FOUND | PARAM_SEEN, 1 | SCANNING, 14, 0x39, [
            (early(), station_reply(STATIONS[0])),
            (early(), station_reply(STATIONS[1])),
            (early(), station_reply(STATIONS[2])),
            (early(), station_reply(STATIONS[0])),
            (early(), station_reply(LOCAL)),
            (early(), statistics_reply(1, rates)),
            (early(), parameter_reply(1, blk)),
            (early(), parameter_reply(2, block(0x21))),
            (early(), device_notice()),
        ])
    blank = bytes([0x7F] * 6) + blk[6:]
    yield "blank_blocks_and_ageing", receive_input(
        FOUND, 2, 59, 0x19, [
            (early(), parameter_reply(1, blank)),
            (early(), parameter_reply(2, blank)),
            (early(), station_reply(STATIONS[3])),
            (early(), statistics_reply(0x81, [(STATIONS[3], 0)])),
        ])
    yield "set_key_verification", receive_input(
        FOUND | PARAM_SEEN | SET_KEY, 1, 30, 0x00, [
            (early(), parameter_reply(1, blk)),
            (late(3), parameter_reply(1, blk)),  # differs: logged as a failed check
            (late(4), parameter_reply(2, after_set_key(blk))),  # working copy: not compared
            (late(5), parameter_reply(1, after_set_key(blk))),  # matches
        ])
    yield "set_remote_key", receive_input(
        FOUND | SET_REMOTE_KEY, 3, 30, 0x00, [
            (late(2), station_reply(STATIONS[1])),
            (late(14), station_reply(REMOTE)),
        ])
    yield "detect_device", receive_input(
        FOUND | PARAM_SEEN | DETECT, 1, 30, 0x00, [
            (early(), parameter_reply(1, blk)),
            (late(4), station_reply(LOCAL)),
            (late(5), station_reply(STATIONS[2])),
        ])
    odd = bytearray(station_reply(STATIONS[0]))
    odd[12:14] = b"\x08\x00"  # not a management frame
    yield "three_adapters", receive_input(
        0x02 | 0x04 | FOUND, 1, 20, 0x10, [
            (early(0), station_reply(STATIONS[0])),
            (early(1), local_answer(26)),
            (early(2), bytes(odd)),
            (early(1), station_reply(STATIONS[1])[:14]),  # cut short
            (early(1), station_reply(STATIONS[2]) + bytes(1514 - 60)),  # full length
            (early(1), statistics_reply(3, [(STATIONS[1], 5000)])),
        ])


def settings_seeds():
    profile = 6832

    def remote_entry(password, mac, done):
        e = bytearray(36)
        e[0:len(password)] = password
        e[25:31] = mac
        e[32:36] = struct.pack("<I", done)
        return bytes(e)

    def encode(image):
        return image.replace(b"\n", b"\r\n")

    p = bytearray(5680 + 3 * 36)
    p[4:10] = ADAPTER[0]
    p[10:19] = b"TideMoss\0"
    p[40:44] = struct.pack("<I", 1)
    p[44:48] = struct.pack("<I", 2)
    p[48:54] = bytes([0x00, 0x0A, 0x2E, 0x3D, 0x0D, 0x5B])  # 0x0A and 0x0D in a MAC
    st = 80
    p[st:st + 4] = struct.pack("<I", 1)
    p[st + 4:st + 10] = STATIONS[0]
    p[st + 40:st + 48] = struct.pack("<d", 9.998)
    p[st + 48:st + 52] = struct.pack("<I", 10)  # 0x0A in a counter
    p[5680:5680 + 36] = remote_entry(b"Kitchen1", REMOTE, 1)
    p[5716:5716 + 36] = remote_entry(b"", bytes(6), 0)  # a freed entry
    p[5752:5752 + 36] = remote_entry(b"kitchen1", bytes([0x0A] * 6), 0)
    yield "profile0_with_remotes", encode(bytes(p))
    yield "password_only", encode(bytes(10) + b"TideMoss\0")
    # A password field without a zero byte, and line-end oddities: CR CR LF,
    # a lone CR, 0x1A, and a CR as the file's last byte.
    q = bytearray(60)
    q[10:35] = b"P" * 25
    yield "odd_bytes", bytes(q) + b"\r\r\n\x1a\r\x00\r"
    # A CR LF pair across the 8192-byte read chunk.
    r = bytearray(profile + 2000)
    r[10:19] = b"TideMoss\0"
    r[profile + 10:profile + 20] = b"SecondNet\0"
    enc = bytearray(encode(bytes(r[:8191])))
    enc = enc[:8191]
    enc += b"\r\n" + bytes(r[8192:9000])
    yield "crlf_across_chunk", bytes(enc)


def eventlog_seeds():
    def time_line(i):
        return "Wed Dec 16 12:%02d:%02d 2026\r\n" % (i // 60, i % 60)

    def event_line(tag, seed):
        parts = [tag]
        for i in range(50):
            if 6 <= i < 14 or 15 <= i < 23:
                parts.append(" **")
            else:
                parts.append(" %02x" % ((seed + i) & 0xFF))
        return "".join(parts) + "\r\n"

    def log(events):
        return "".join(time_line(i) + event_line(t, i) for i, t in enumerate(events))

    frame = parameter_reply(1, block(0x0B))

    def eventlog_input(kind_byte, attempt, text):
        return bytes([kind_byte]) + struct.pack("<i", attempt) + frame + text.encode("latin-1")

    tags = ["**EEPROM**", "** RAM  **", "**SETNEK**Retry=0", "**SETNEK**Retry=1"]
    full = log([tags[i % 4] for i in range(10)])
    yield "full_log_20_lines", eventlog_input(0, 0, full)
    yield "no_file_retry_2", eventlog_input(0x82, 2, "")
    lines19 = full.split("\r\n")[:19]
    yield "hand_edited_19_lines", eventlog_input(1, 0, "\r\n".join(lines19) + "\r\n")
    odd = "x" * 300 + "\r\n" + "lf only\n" + "\r\n" + "no line end"
    yield "long_line_lf_and_unended", eventlog_input(2, -7, odd)
    yield "25_lines", eventlog_input(2, 1, full + log(tags[:2]) + "spare\r\n")


def wire_message(kind, payload=b""):
    return struct.pack("<I", len(payload) + 1) + bytes([kind]) + payload


def wire_frame(src, ether_type=b"\x88\x7b", length=60):
    f = bytearray(length)
    f[0:6] = BCAST
    f[6:12] = src
    f[12:14] = ether_type
    return bytes(f)


def wire_seeds():
    """fuzz_wire: a chunk-size byte, then requests to corvalink-wire."""
    eth0 = bytes([0x02, 0, 0, 0, 0, 0xE0])
    opened = wire_message(0x02, b"eth0")
    accept = struct.pack("<HBBI", 0x06, 0, 0, 0xFFFF)
    etype = struct.pack("<HBBI", 0x28, 0, 0, 12) + struct.pack("<HBBI", 0x15, 0, 1, 0x887B)
    etype += accept + struct.pack("<HBBI", 0x06, 0, 0, 0)
    yield "list_open_filter_send", bytes([0]) + wire_message(0x01) + opened + \
        wire_message(0x05, b"\x00" + etype) + wire_message(0x04, b"\x00" + struct.pack("<I", 0x20)) + \
        wire_message(0x06, b"\x00" + wire_frame(eth0))
    yield "refused_sends", bytes([0]) + opened + \
        wire_message(0x06, b"\x00" + wire_frame(eth0, b"\x08\x00")) + \
        wire_message(0x06, b"\x00" + wire_frame(bytes(6))) + \
        wire_message(0x06, b"\x00" + wire_frame(eth0, length=59)) + \
        wire_message(0x06, b"\x00" + wire_frame(eth0, length=1515)) + \
        wire_message(0x06, b"\x01" + wire_frame(eth0))
    yield "two_adapters_close", bytes([7]) + opened + wire_message(0x02, b"eth1") + \
        wire_message(0x02, b"lo") + wire_message(0x03, b"\x00") + wire_message(0x03, b"\x00") + \
        wire_message(0x04, b"\x01" + struct.pack("<I", 0x20))
    yield "truncated_fields", bytes([3]) + opened + wire_message(0x04, b"\x00\x20") + \
        wire_message(0x05, b"\x00\x28\x00") + wire_message(0x06) + wire_message(0x7F)
    yield "bad_program", bytes([0]) + opened + \
        wire_message(0x05, b"\x00" + struct.pack("<HBBI", 0x05, 0, 0, 9))
    yield "length_out_of_range", bytes([0]) + opened + struct.pack("<I", 0x10001) + b"\x06"
    # The device is learned only from an answer to a probe of the adapter's
    # own: open, deliver, a probe from eth0's address, then a statistics reply
    # to eth0 that arrives as one whole captured chunk (it lies inside the
    # payload of an unknown request), then a send from the device's address.
    device = bytes([0x02, 0, 0, 0, 0x7F, 0xB5])
    probe = bytearray(wire_frame(eth0, length=204))
    probe[14:18] = bytes([1, 26, 187, 0x80])
    reply = bytearray(wire_frame(device, length=204))
    reply[0:6] = eth0
    reply[14:18] = bytes([1, 26, 187, 0x02])
    notice = bytearray(wire_frame(bytes([0x02, 0, 0, 0, 0x66, 1]), length=204))
    notice[14:19] = bytes([1, 30, 2, 0x05, 0x02])

    def captured(chunk, before, frame, after):
        """The stream with `frame` as one whole chunk inside an unknown request."""
        head = before + b"\x00" * 5  # room for the unknown request's header
        pad = -len(head) % chunk
        payload = bytes(pad) + bytes(frame)
        return before + wire_message(0x7F, payload) + after

    head = opened + wire_message(0x04, b"\x00" + struct.pack("<I", 0x20)) + \
        wire_message(0x06, b"\x00" + bytes(probe))
    send_as_device = wire_message(0x06, b"\x00" + wire_frame(device))
    yield "learn_local_device", bytes([204]) + captured(204, head, reply, send_as_device)
    stray = bytes([0x02, 0, 0, 0, 0x66, 1])
    yield "stray_notice_then_send", bytes([204]) + \
        captured(204, head, notice, wire_message(0x06, b"\x00" + wire_frame(stray)))
    refused = struct.pack("<HBBI", 0xFF, 0, 0, 0) + accept
    yield "kernel_refused_program", bytes([0]) + opened + wire_message(0x05, b"\x00" + etype) + \
        wire_message(0x04, b"\x00" + struct.pack("<I", 0x20)) + \
        wire_message(0x05, b"\x00" + refused) + wire_message(0x06, b"\x00" + wire_frame(eth0))


def main():
    for target, seeds in (("receive", receive_seeds()), ("settings", settings_seeds()),
                          ("eventlog", eventlog_seeds()), ("wire", wire_seeds())):
        out = os.path.join(HERE, "corpus", target)
        os.makedirs(out, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
