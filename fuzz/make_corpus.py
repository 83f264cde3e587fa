#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is a small input in the target's own input format (see the comment
at the top of fuzz/<target>.cpp) that reaches one path worth starting from: a
whole update that verifies, a stored record of the current layout, a device
data segment with its marker. The files are deterministic; run this again
after changing a target's input format:

    fuzz/make_corpus.py
"""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

FIRMWARE_MAGIC = 0xA694F08E
BLOCK = 65536


def header(magic=FIRMWARE_MAGIC, version=(1, 1, 0), sizes=(3 * BLOCK, 3 * BLOCK), checksum=0, boot_sequence=0,
           versions=()):
    """The 116-byte firmware header; record versions default to 0 (never lower than the build's)."""
    versions = list(versions) + [0] * (17 - len(versions))
    return struct.pack("<12I", 0, magic, 0, version[0], version[1], version[2], sizes[0], sizes[1],
                       checksum & 0xFFFFFFFF, checksum >> 32, boot_sequence, 0) + struct.pack("<17I", *versions)


# update_chunks_fuzz: run options, failing I/O call, its errno, then records
# of flags, index choice, shape, count and that many data bytes.
def chunk(flags, index, shape=0, data=b""):
    return bytes([flags, index, shape, len(data)]) + data


def update_chunks():
    accept = 0x08
    block0 = chunk(0, 0, accept, header())
    image = block0 + chunk(0, 1, 0x10) + chunk(2, 2, 0x20)
    downgrade = chunk(0, 0, accept, header(versions=[0x4167])) + chunk(2, 1, 0x30)
    return {
        "whole_image_sealed": b"\x01\x00\x00" + image,
        "downgrade_image_sealed": b"\x01\x00\x00" + downgrade,
        "block_again_after_commit": b"\x01\x00\x00" + image + chunk(0, 1, 0x40),
        "image_again_after_commit": b"\x01\x00\x00" + image + image,
        "unsealed_image": b"\x00\x00\x00" + image,
        "write_fails_then_retry": b"\x01\x03\x00" + image,
        "data_sync_fails_once": b"\x01\x04\x01" + image + image,
        "missing_block": b"\x01\x00\x00" + block0 + chunk(2, 2, 0x20),
        "rejected_chunks": b"\x00\x00\x00" + chunk(0, 1, 0x01) + chunk(0, 1, 0x02) + chunk(0, 1, 0x03) +
                           chunk(0, 1, 0x04) + chunk(0, 0xF2, 0) + chunk(2, 0xF3, 0) +
                           chunk(0, 0, 0, header(magic=FIRMWARE_MAGIC + 1)) +
                           chunk(0, 0, 0, header(sizes=(65535, BLOCK))),
        "edge_indices": b"\x01\x00\x00" + block0 + chunk(0, 0xF0, 0x50) + chunk(2, 0xF1, 0x60),
    }


# kernel_cmdline_fuzz: options (key, buffer size), partition length in
# 2-byte steps, the line; 0x01 stands for "header=<partition> ".
def kernel_cmdline():
    full = struct.pack("<H", 0x8000)
    return {
        "header_and_fallback": bytes([0x00 | 4 << 3]) + full + b"console=ttyS0 \x01fallback=/dev/mtdblock5 quiet\n",
        "fallback_at_the_end": bytes([0x01 | 4 << 3]) + full +
                               b"console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock5\n",
        "key_inside_a_longer_name": bytes([0x00 | 5 << 3]) + full + b"xheader=/dev/x \x01quiet\n",
        "short_partition": bytes([0x00 | 5 << 3]) + struct.pack("<H", 2048) + b"\x01quiet\n",
        "value_too_long": bytes([0x00 | 4 << 3]) + full + b"header=/" + b"p" * 130 + b" quiet\n",
        "empty_line": bytes([0x02]) + full + b"\n",
    }


# storage_file_fuzz: mode bit 0 set: chain entry, size and damage choice,
# two bytes of damage detail, the record; clear: the whole file.
def storage_file(entry_count=71):
    current, oldest = entry_count - 1, 1
    record = bytes((i * 7) & 0xFF for i in range(512))

    def stored(entry, choice, detail=0, data=record):
        return bytes([1, entry, choice]) + struct.pack("<H", detail) + data

    def raw_file(version, data):
        head = struct.pack("<IHHIII", 0x31535453, 1, 24, version, len(data), zlib.crc32(data))
        return b"\x00" + head + struct.pack("<I", zlib.crc32(head)) + data

    return {
        "current_record": stored(current, 0x01),
        "oldest_record": stored(oldest, 0x01),
        "current_record_head_claims_4gib": stored(current, 0x01 | 4 << 1, 0x1234),
        "current_record_cut": stored(current, 0x01 | 2 << 1, 100),
        "current_record_byte_flipped": stored(current, 0x01 | 1 << 1, 4000),
        "unknown_version": stored(current, 0x01 | 5 << 1, 77),
        "size_off_by_a_few": stored(oldest, 0x01 | 6 << 1, 3),
        "wrong_size_for_its_version": stored(current, 0x00),
        "raw_small_file": raw_file(0x10241122, b"not a record"),
        "raw_garbage": b"\x00" + b"STS1" + bytes(range(40)),
        "raw_empty": b"\x00",
    }


# shm_segment_fuzz: open size choice, resize between open and read, options,
# the object's bytes (also the device data segment).
def shm_segment():
    marker = b"689D310A2BA046D4A22EB17539C6D87C\x00"
    device = bytes(12) + b"SIM-0001".ljust(31, b"\x00") + bytes([2, 0, 0, 0, 0, 1]) + b"0123456789ABCDEF" + bytes(32)
    segment = device + marker
    system = b"2A65D03A57E4425D889BADF242ABD82C\x00"

    def case(open_choice, resize_to, options, data):
        return bytes([open_choice]) + struct.pack("<H", resize_to) + bytes([options]) + data

    return {
        "device_data_ready": case(7, 0, 0, segment),
        "device_data_129_bytes": case(6, 0, 0, segment[:129]),
        "device_data_without_marker": case(7, 0, 0, device + bytes(33)),
        "device_data_cut_while_open": case(7, 50, 0, segment),
        "device_data_grown_while_open": case(9, 4000, 0, segment + b"tail"),
        "system_ready": case(3, 0, 0, system),
        "fifo_instead": case(3, 0, 1, system),
        "directory_instead": case(7, 0, 2, segment),
        "empty_object": case(0, 0, 0, b""),
    }


def discovery_reply():
    return {
        "serial_code": b"0123456789ABCDEF",
        "placeholder": b"-" * 16,
        "quote_and_backslash": b'AB"CD\\EF\x01\x1f\x7f\x80\xff',
        "zero_inside": b"ABCD\x00EFGH" + b"Z" * 20,
        "empty": b"",
    }


def record_versions():
    def case(h, small):
        return h + bytes([small])

    return {
        "no_downgrade": case(header(), 200),
        "lower_settings_version": case(header(versions=[0x10240130]), 255),
        "known_release": case(header(checksum=0x3D112976F8EB2DC6), 10),
        "all_ff": case(b"\xff" * 116, 0),
        "short_header": b"\x00" * 40,
    }


def firmware_image():
    def case(pad_kib, offset, target, image):
        return bytes([pad_kib]) + struct.pack("<I", offset)[:3] + struct.pack("<Q", target) + image

    small = header(sizes=(BLOCK, BLOCK)) + bytes(range(256)) * 2
    return {
        "small_image": case(0, 200, 0x0123456789ABCDEF, small),
        "whole_block": case(64, BLOCK - 8, 0xFEDCBA9876543210, header() + b"\xa5" * (BLOCK - 116)),
        "steer_at_checksum_area": case(1, 40, 7, small),
        "steer_at_the_end": case(2, len(small) - 8, 0, small),
        "shorter_than_the_area": case(0, 48, 1, b"\x11" * 40),
        "header_only": case(0, 108, 5, header(magic=0)),
    }


def crc_paths():
    def case(misalign, split, reg, state, data):
        return bytes([misalign, split]) + struct.pack("<IQ", reg, state) + data

    return {
        "empty": case(0, 0, 0, 0, b""),
        "short": case(3, 128, 0xFFFFFFFF, 0, b"123456789"),
        "one_fold": case(7, 64, 0x12345678, 0x0123456789ABCDEF, bytes(range(64))),
        "long": case(13, 200, 0, 0xFFFFFFFFFFFFFFFF, bytes((i * 131) & 0xFF for i in range(4099))),
    }


def settings_conversion():
    # Text fields, UTF-8 runs and zero bytes across the whole 19096 bytes of
    # the largest record.
    unit = b"Door 1\x00" + "Ünïcødé ✓ 🔔".encode() + b"\x00\x00\x00" + bytes(range(1, 32)) + b"\xff\xfe\x00"
    record = (unit * (19096 // len(unit) + 1))[:19096]
    zeros = bytes(19096)
    return {
        "first_step_up": bytes([0, 1]) + record,
        "first_step_down": bytes([0, 0]) + record,
        "late_step_up": bytes([60, 1]) + record,
        "late_step_down_zeros": bytes([61, 0]) + zeros,
    }


def syslog_settings_payload():
    return {
        "udp": b'{"server":"127.0.0.1:514","protocol":"udp","level":7}',
        "tcp": b'{"server":"log.example:601","protocol":"tcp","level":3}',
        "level_8": b'{"server":"10.0.0.1","protocol":"udp","level":8}',
        "server_too_long": b'{"server":"' + b"s" * 256 + b'","protocol":"udp","level":6}',
        "deep": b'{"a":' * 6 + b"1" + b"}" * 6,
        "not_an_object": b"[1,2,3]",
    }


def utf8_text_limit():
    return {
        "ascii": b"Door station 1\x00",
        "multibyte": "Ünïcødé ✓ 🔔 тест 中文".encode() + b"\x00",
        "invalid_bytes": b"ok\xc0\xafbad\xed\xa0\x80\xf4\x90\x80\x80\x00",
        "unterminated": ("ä" * 100).encode(),
        "cut_sequence": b"abc\xe2\x9c",
    }


TARGETS = {
    "update_chunks_fuzz": update_chunks,
    "kernel_cmdline_fuzz": kernel_cmdline,
    "storage_file_fuzz": storage_file,
    "shm_segment_fuzz": shm_segment,
    "discovery_reply_fuzz": discovery_reply,
    "record_versions_fuzz": record_versions,
    "firmware_image_fuzz": firmware_image,
    "crc_paths_fuzz": crc_paths,
    "settings_conversion_fuzz": settings_conversion,
    "syslog_settings_payload_fuzz": syslog_settings_payload,
    "utf8_text_limit_fuzz": utf8_text_limit,
}


def main():
    for target, make in TARGETS.items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in make().items():
            assert len(data) <= 70 * 1024, (target, name, len(data))
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
