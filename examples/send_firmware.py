#!/usr/bin/env python3
"""Sends a firmware image to the device's update service over MQTT.

A minimal sender of the chunk protocol in docs/protocol.md: it connects to
the device broker, subscribes to the answers, the status and the record
versions message, sends the image one 64 KiB block at a time (one block in
flight, each after the answer to the one before, checked against its own
CRC-32), and waits for the status after the last block.

The status (and a record versions message, as "versions: {...}") goes to
standard output, progress to standard error. Exit status: 0 for "Success" or
"Restart", 1 for an error status, a wrong or missing answer or a broker that
cannot be reached, 2 for bad usage or an unusable image.

Needs paho-mqtt (Debian: python3-paho-mqtt), version 1.6 or 2.x.
"""

import argparse
import os
import queue
import sys
import threading
import zlib

# paho.mqtt.client, imported once the arguments are read, so that --help
# works without it.
mqtt = None

BLOCK_SIZE = 65536
MAX_BLOCKS = 227
LAST_BLOCK_FLAG = 2
CHUNK_TOPIC = "updater/camera/chunk/put"
RESPONSE_TOPIC = "updater/camera/chunk/response"
STATUS_TOPIC = "updater/camera/status"
VERSIONS_TOPIC = "migration/downgrade/versions"


def chunk_of(image, index, last):
    """Flags, 24-bit index and 32-bit length (little-endian), then the block."""
    flags = LAST_BLOCK_FLAG if last else 0
    head = (index << 8 | flags).to_bytes(4, "little") + BLOCK_SIZE.to_bytes(4, "little")
    return head + image[index * BLOCK_SIZE:(index + 1) * BLOCK_SIZE]


def read_secret(path):
    """The first line of the secret file, without its line end."""
    with open(path, "rb") as f:
        line = f.readline(64).rstrip(b"\r\n")
    if not line:
        raise ValueError("no secret in it")
    return line.decode("utf-8")


def reason_value(rc):
    """A connect result as a number, from paho 1.x (int) or 2.x (ReasonCode)."""
    return getattr(rc, "value", rc)


class Link:
    """The broker connection; its callbacks hand everything to the caller's thread."""

    def __init__(self, host, port, user, secret):
        self.connected = threading.Event()
        self.subscribed = threading.Event()
        self.connect_result = None
        self.messages = queue.Queue()
        client_id = "send-firmware-%d" % os.getpid()
        if hasattr(mqtt, "CallbackAPIVersion"):  # paho 2.x
            self.client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION2, client_id=client_id,
                                      clean_session=True, protocol=mqtt.MQTTv311)
        else:
            self.client = mqtt.Client(client_id=client_id, clean_session=True, protocol=mqtt.MQTTv311)
        self.client.username_pw_set(user, secret)
        self.client.on_connect = self._on_connect
        self.client.on_subscribe = self._on_subscribe
        self.client.on_message = self._on_message
        self.client.on_disconnect = self._on_disconnect
        self.host, self.port = host, port

    # Signatures differ between paho 1.x and 2.x: only the common leading
    # arguments are used.
    def _on_connect(self, client, userdata, flags, rc, *rest):
        self.connect_result = reason_value(rc)
        self.connected.set()

    def _on_subscribe(self, client, userdata, mid, *rest):
        self.subscribed.set()

    def _on_message(self, client, userdata, message):
        self.messages.put((message.topic, bytes(message.payload)))

    def _on_disconnect(self, client, userdata, *rest):
        self.messages.put((None, b""))  # wakes a waiting sender

    def open(self, timeout):
        """Connects and subscribes; an error text, or None."""
        try:
            self.client.connect(self.host, self.port, keepalive=30)
        except OSError as e:
            return "cannot reach the broker at %s:%d: %s" % (self.host, self.port, e)
        self.client.loop_start()
        if not self.connected.wait(timeout):
            return "no answer from the broker at %s:%d" % (self.host, self.port)
        if self.connect_result != 0:
            return "the broker refused the connection (CONNACK %s)" % self.connect_result
        topics = [(RESPONSE_TOPIC, 0), (STATUS_TOPIC, 0), (VERSIONS_TOPIC, 0)]
        self.client.subscribe(topics)
        if not self.subscribed.wait(timeout):
            return "the broker did not confirm the subscription"
        return None

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()

    def publish(self, topic, payload):
        return self.client.publish(topic, payload, qos=0).rc == mqtt.MQTT_ERR_SUCCESS

    def next(self, timeout):
        """(topic, payload); topic None when the connection ended; raises queue.Empty."""
        return self.messages.get(timeout=timeout)


class UpdateFailed(Exception):
    pass


class Sender:
    def __init__(self, link, image, response_timeout, status_timeout, quiet):
        self.link = link
        self.image = image
        self.blocks = len(image) // BLOCK_SIZE
        self.response_timeout = response_timeout
        self.status_timeout = status_timeout
        self.quiet = quiet

    def progress(self, text):
        if not self.quiet:
            print("send_firmware.py: " + text, file=sys.stderr, flush=True)

    def side_message(self, topic, payload, where):
        """Handles a status or versions message; returns the final status or None."""
        if topic is None:
            raise UpdateFailed("lost the broker " + where)
        if topic == VERSIONS_TOPIC:
            print("versions: " + payload.decode("utf-8", "replace"), flush=True)
            return None
        if topic == STATUS_TOPIC:
            status = payload.decode("utf-8", "replace")
            print(status, flush=True)
            if status in ("Success", "Restart"):
                return status
            raise UpdateFailed("the update failed %s: %s" % (where, status))
        return None

    def send_block(self, index):
        last = index == self.blocks - 1
        block = self.image[index * BLOCK_SIZE:(index + 1) * BLOCK_SIZE]
        if not self.link.publish(CHUNK_TOPIC, chunk_of(self.image, index, last)):
            raise UpdateFailed("lost the broker while sending block %d" % index)
        if last:
            return None
        expected = zlib.crc32(block) & 0xFFFFFFFF
        where = "while block %d of %d was under way" % (index, self.blocks)
        while True:
            try:
                topic, payload = self.link.next(self.response_timeout)
            except queue.Empty:
                raise UpdateFailed("no answer to block %d within %g s (is the service running and connected?)"
                                   % (index, self.response_timeout))
            if topic == RESPONSE_TOPIC:
                if len(payload) == 4 and int.from_bytes(payload, "little") == expected:
                    return None
                raise UpdateFailed("block %d was answered with a wrong CRC-32" % index)
            final = self.side_message(topic, payload, where)
            if final is not None:  # a status before the last block: someone else's update
                raise UpdateFailed("status %r before the last block was sent" % final)

    def await_status(self):
        while True:
            try:
                topic, payload = self.link.next(self.status_timeout)
            except queue.Empty:
                raise UpdateFailed("no status within %g s after the last block" % self.status_timeout)
            if topic == RESPONSE_TOPIC:
                continue  # the last block has no answer; nothing to match
            final = self.side_message(topic, payload, "after the last block")
            if final is not None:
                return final

    def run(self):
        for index in range(self.blocks):
            self.send_block(index)
            done = index + 1
            if done == self.blocks or done % 16 == 1:
                self.progress("block %d/%d sent" % (done, self.blocks))
        return self.await_status()


def main():
    parser = argparse.ArgumentParser(
        prog="send_firmware.py",
        description="Sends a firmware image (whole 64 KiB blocks, at most 227) to the device's update "
                    "service through the device broker and waits for its status.",
        epilog="The status goes to standard output (a record versions message before it as "
               "'versions: {...}'), progress to standard error. Exit status 0 for Success or Restart, "
               "1 when the update failed, 2 for bad usage. After a failure, send the whole image again.")
    parser.add_argument("image", metavar="IMAGE", help="the firmware image file")
    parser.add_argument("--host", default="127.0.0.1", help="broker address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=1883, help="broker port (default 1883)")
    parser.add_argument("--user", required=True, help="the sender's MQTT user name, such as DeviceTools_lcl")
    parser.add_argument("--secret-file", required=True,
                        help="file holding the user's secret (such as /etc/updater/mqtt/DeviceTools_lcl.secret)")
    parser.add_argument("--response-timeout", type=float, default=30.0,
                        help="seconds to wait for each block's answer (default 30)")
    parser.add_argument("--status-timeout", type=float, default=120.0,
                        help="seconds to wait for the status after the last block (default 120)")
    parser.add_argument("--quiet", action="store_true", help="no progress lines")
    args = parser.parse_args()
    global mqtt
    try:
        import paho.mqtt.client as mqtt
    except ImportError:
        print("send_firmware.py: the paho-mqtt module is missing (apt-get install python3-paho-mqtt)",
              file=sys.stderr)
        return 1

    try:
        with open(args.image, "rb") as f:
            image = f.read()
    except OSError as e:
        parser.exit(2, "send_firmware.py: cannot read %s: %s\n" % (args.image, e.strerror))
    if not image or len(image) % BLOCK_SIZE != 0 or len(image) // BLOCK_SIZE > MAX_BLOCKS:
        parser.exit(2, "send_firmware.py: %s is not 1 to %d whole blocks of 65536 bytes\n" % (args.image, MAX_BLOCKS))
    try:
        secret = read_secret(args.secret_file)
    except (OSError, ValueError, UnicodeDecodeError) as e:
        parser.exit(2, "send_firmware.py: cannot read the secret file %s: %s\n"
                    % (args.secret_file, getattr(e, "strerror", None) or e))

    link = Link(args.host, args.port, args.user, secret)
    error = link.open(timeout=10)
    if error:
        print("send_firmware.py: " + error, file=sys.stderr)
        link.close()
        return 1
    try:
        Sender(link, image, args.response_timeout, args.status_timeout, args.quiet).run()
        return 0
    except UpdateFailed as e:
        print("send_firmware.py: %s; the device keeps booting its current firmware, send the whole image again"
              % e, file=sys.stderr)
        return 1
    finally:
        link.close()


if __name__ == "__main__":
    sys.exit(main())
