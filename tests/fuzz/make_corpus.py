#!/usr/bin/env python3
"""Writes the seed corpus of the protocol fuzz target (tests/fuzz/corpus/).

Each file is a sequence of operations as tests/fuzz/receive_harness.h reads
them. A file's name starts with the number of checksum-valid frames that must
reach the recorder when it is played; the corpus replay test checks that number.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def frame(gw=b"RTU00001", cmd=0x31, body=b"1700000000\t7\t#1A#23.5,45.2\t#0B#1,2\t",
          m=b"07", s=b"123", eof=True, sof=0x0B):
    head = gw + bytes([cmd]) + m + s + b"%04d" % len(body) + body
    out = bytes([sof]) + head + bytes([(sum(head) & 0xFF) | 0x80])
    return out + (b"\n" if eof else b"")


def big_body():
    head = b"1700000000\t7\t"
    recs = [b"#1" + bytes([ord("A") + k]) + b"#1.25,2.50,3.75,5.00" for k in range(8)]
    size = len(head) + sum(len(r) + 1 for r in recs)
    k = 0
    while size < 235:
        more = b",6.5" if 235 - size >= 4 else b"0"
        recs[k] += more
        size += len(more)
        k = (k + 1) % 8
    return head + b"".join(r + b"\t" for r in recs)


def recv(data, conn=1, by_sensors=0, unix=1, display=0, link_down=False):
    assert 0 <= len(data) <= 256
    h = (conn - 1) | (by_sensors << 2) | (unix << 4) | (display << 5) | (0x80 if link_down else 0)
    if len(data) == 256:
        return bytes([h | 0x40, 255]) + data
    return bytes([h, len(data)]) + data


def close(conn=1):
    return bytes([0xC0 | (conn - 1)])


def quiet(conn=1):
    return bytes([0xE0 | (conn - 1)])


def main():
    random.seed(3)
    a = frame()
    b = frame(body=b"1700000000123\t7\t#1B#1,2,3\t")
    c = frame(cmd=0x30, body=b"1700000001\t7\t#1C#9\t#1D#8\t")
    big = frame(body=big_body())
    assert len(big) == 256
    bad = bytearray(a)
    bad[54] ^= 1
    bad = bytes(bad)
    neg = bytearray(a)
    neg[15:19] = b"-001"
    junk = bytes(random.randrange(256) for _ in range(200))
    largest = frame(body=big_body() + b"0", eof=False)
    assert len(largest) == 256
    lenient = bytearray(frame(body=b"1700000000\t7\t#1L#3\t"))
    lenient[15:19] = b"+019"
    lenient[-2] = (sum(lenient[1:-2]) & 0xFF) | 0x80
    lenient = bytes(lenient)
    out_of_step = b"\x0bRT\0U0"
    seeds = {
        "1_one_frame": recv(a),
        "1_one_frame_by_sensor_display_time": recv(a, by_sensors=1, unix=0, display=1),
        "1_no_recording_mode": recv(a, by_sensors=2),
        "1_split": recv(a[:30]) + recv(a[30:]),
        "1_split_in_header": recv(a[:7]) + recv(a[7:]),
        "2_coalesced_two": recv(a + b),
        "3_coalesced_three": recv(a + b + c),
        "2_no_eof_coalesced": recv(frame(eof=False) + frame(body=b"1\t2\t#1A#1\t", eof=False)),
        "3_coalesced_then_split_tail": recv(a + b + c[:10]) + recv(c[10:]),
        "1_bad_then_good": recv(bad + b),
        "1_good_then_junk": recv(b + b"junk" + bad),
        "1_big_split": recv(big[:254]) + recv(big[254:]),
        "1_big_whole": recv(big, by_sensors=1),
        "3_interleaved_with_close": recv(a[:20], conn=1) + recv(b[:33], conn=2)
        + recv(c, conn=3) + close(1) + recv(a[20:], conn=1) + recv(b[33:], conn=2)
        + recv(a, conn=1),
        "1_negative_len_then_frame": recv(neg) + recv(a, conn=2),
        "1_three_pieces": recv(a[:5]) + recv(a[5:17]) + recv(a[17:]),
        "3_dripped": b"".join(recv(bytes([x])) for x in a + frame(eof=False) + big),
        "2_junk_between": recv(a + b"xy" + junk[:40]) + recv(b"\0junk" + b[:20]) + recv(b[20:]),
        "2_eof_opens_next_receive": recv(a[:-1]) + recv(a[-1:] + b),
        # Junk that reads as a bad first frame of 20 bytes gives way to the
        # frame begun inside it, however the bytes are cut.
        "1_junk_before_the_first_frame": recv(a[41:] + b"\x118" + a[:5]) + recv(a[5:]),
        "2_largest_without_eof_behind_junk": recv(a) + recv(out_of_step) + recv(largest),
        # A frame of a whole receive area behind the EOF byte of the frame
        # before it, whole and cut before its checksum.
        "4_largest_behind_an_eof": recv(a) + recv(largest) + recv(a) + recv(largest[:255])
        + recv(largest[255:]),
        "2_lenient_len_in_its_own_receive": recv(a) + recv(out_of_step) + recv(lenient),
        "2_bad_frame_shown_at_the_quiet_time": recv(a) + recv(bad) + quiet() + recv(b),
        "2_scrap_then_frames_held_until_quiet": recv(b"\x0bRTU0000") + recv(a) + quiet() + recv(b),
        "1_empty_and_zero_bytes": recv(b"") + recv(b"\0" + a) + recv(a[:30] + b"\0" + a[31:]),
        "0_junk": recv(junk) + recv(junk[:50], conn=2) + recv(junk[50:], conn=2),
        "2_csv_quoting": recv(frame(body=b'1700000000\t7\t#1,#a"b,""\t#1A#x\ny,p\rq\t'))
        + recv(frame(gw=b"GW,00001", body=b"1700000000\t7\t#1A#5\t"), by_sensors=1),
        "2_link_down_and_reconnect": b"".join(
            recv(frame(gw=b"RTU0000%d" % i), conn=1 + i % 4, link_down=i % 2 == 1) + close(1 + i % 4)
            for i in range(1, 3)),
    }
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
