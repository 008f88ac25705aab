#!/usr/bin/python3
"""Fake update engine, staged as x64/dqm_bin_x64 or x64/zqdqm_bin_x64 (its
name tells the naming). The test steers it with $ORV_FAKE_DIR/dqm.json, never
with a file beside it (the staging copy takes x64/ along):

  version        what "-v" prints (default "Dequimor 8.1.0"); version_hex
                 the same as hex bytes, for output that is no text;
                 version_hang: the query never ends
  exit           exit status of a run (default 0)
  signal         a signal number to die by instead
  run_seconds    how long a run lasts before it ends
  hang           a run never ends; its child calls setsid and never ends
                 either (its pid in $ORV_FAKE_DIR/dqm.hang.pid)
  stdout_bytes, stderr_bytes   bytes a run prints on either output
  states         execution details, in order: {"file": n, "xml": text,
                 "torn": bool, and "at": seconds after the start or "gate":
                 a name}; each goes to /var/log/dqm/DQM_Execution_Details_<n>.xml
                 at its time, or once $ORV_FAKE_DIR/dqm.gate.<name> exists, and
                 $ORV_FAKE_DIR/dqm.wrote.<index> says it is written. A torn
                 state is its first half. Each file's time is later than the
                 one written before it.
  exit_gate      the run ends only once $ORV_FAKE_DIR/dqm.gate.<name> exists
  combined_report  {"from": path, "name": file name}: copied into REPORTDIR
  install_details  a path copied as the install-details report into the
                 engine's log folder

A run takes its key from the first line of standard input and decrypts the
file after "-inputfileenc" (hex text, AES-128-CBC, zero IV, a first block
whose bytes give the pad length); when it cannot, it exits 254. Every call
appends one line to $ORV_TOOL_JOURNAL: its name, its working directory and
its arguments, separated by tabs. Every run appends one JSON line to
$ORV_FAKE_DIR/dqm.runs: its pid, DQM_ROOT and ZQDQM_ROOT, the key it read,
the input file's mode and its plain content read as UTF-8.
"""

import json
import os
import signal
import stat
import sys
import time

FAKE_DIR = os.environ.get("ORV_FAKE_DIR", "/tmp/orv-fake")
JOURNAL = os.environ.get("ORV_TOOL_JOURNAL", "/tmp/orv-tools.journal")
NAME = os.path.basename(sys.argv[0])
DEBRANDED = not NAME.startswith("zq")
DETAILS_DIR = "/var/log/dqm"
LOG_DIR = "/var/log/dqm/localhost" if DEBRANDED else "/var/zq/log/localhost"
INSTALL_DETAILS = "DQM_InstallDetails.xml" if DEBRANDED else "ZQDQM_InstallDetails.xml"
BAD_PARAMETER = 254


def fake_path(name):
    return os.path.join(FAKE_DIR, name)


def journal_call():
    with open(JOURNAL, "a", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\t".join([NAME, os.getcwd()] + sys.argv[1:]) + "\n")


def load_config():
    try:
        with open(fake_path("dqm.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def wait_for(path):
    while not os.path.exists(path):
        time.sleep(0.005)


def decrypt(key_text, cipher_text):
    """The plain bytes, or None when they cannot be had."""
    try:
        key = bytes.fromhex(key_text)
        data = bytes.fromhex(cipher_text.strip())
    except ValueError:
        return None
    if len(key) != 16 or not data or len(data) % 16:
        return None
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    decryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    plain = decryptor.update(data) + decryptor.finalize()
    pad = plain[0]
    if pad >= 16 or plain[:16] != bytes([pad]) * 16 or len(plain) < 16 + pad:
        return None
    if pad and plain[len(plain) - pad:] != bytes([pad]) * pad:
        return None
    return plain[16:len(plain) - pad]


def input_lines(text):
    values = {}
    for line in text.split("\n"):
        key, _, value = line.partition("=")
        values.setdefault(key, value)
    return values


def copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data)


class Details:
    """Writes the execution-details states, each file later than the last."""

    def __init__(self):
        self.last_ns = 0

    def write(self, index, state):
        os.makedirs(DETAILS_DIR, exist_ok=True)
        path = os.path.join(DETAILS_DIR, "DQM_Execution_Details_%d.xml" % state.get("file", 1))
        data = state.get("xml", "").encode("utf-8")
        if state.get("torn"):
            data = data[:len(data) // 2]
        with open(path, "wb") as f:
            f.write(data)
        stamp = max(time.time_ns(), self.last_ns + 10_000_000)
        os.utime(path, ns=(stamp, stamp))
        self.last_ns = stamp
        with open(fake_path("dqm.wrote.%d" % index), "w", encoding="utf-8"):
            pass


def hang():
    child = os.fork()
    if child == 0:
        os.setsid()
        with open(fake_path("dqm.hang.pid"), "w", encoding="utf-8") as f:
            f.write(str(os.getpid()))
        while True:
            time.sleep(60)
    while True:
        time.sleep(60)


def print_bytes(stream, count):
    chunk = b"o" * 65536
    while count > 0:
        part = chunk[:min(count, len(chunk))]
        stream.write(part)
        count -= len(part)
    stream.flush()


def version(config):
    if config.get("version_hang"):
        while True:
            time.sleep(60)
    if "version_hex" in config:
        sys.stdout.buffer.write(bytes.fromhex(config["version_hex"]))
    else:
        sys.stdout.buffer.write(config.get("version", "Dequimor 8.1.0").encode("utf-8"))
    sys.stdout.flush()
    return 0


def run(config):
    start = time.monotonic()
    record = {
        "pid": os.getpid(),
        "DQM_ROOT": os.environ.get("DQM_ROOT"),
        "ZQDQM_ROOT": os.environ.get("ZQDQM_ROOT"),
    }
    key = sys.stdin.readline().strip()
    record["key"] = key
    arguments = sys.argv[1:]
    plain = None
    if "-inputfileenc" in arguments and arguments.index("-inputfileenc") + 1 < len(arguments):
        path = arguments[arguments.index("-inputfileenc") + 1]
        try:
            record["input_mode"] = "%04o" % stat.S_IMODE(os.stat(path).st_mode)
            with open(path, encoding="utf-8") as f:
                plain = decrypt(key, f.read())
        except (OSError, UnicodeDecodeError):
            plain = None
    try:
        record["input"] = plain.decode("utf-8") if plain is not None else None
    except UnicodeDecodeError:
        record["input"] = None
    with open(fake_path("dqm.runs"), "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")
    if record["input"] is None:
        return BAD_PARAMETER

    values = input_lines(record["input"])
    report = config.get("combined_report")
    if report and values.get("REPORTDIR"):
        copy(report["from"], os.path.join(values["REPORTDIR"], report["name"]))
    if config.get("install_details"):
        copy(config["install_details"], os.path.join(LOG_DIR, INSTALL_DETAILS))
    print_bytes(sys.stdout.buffer, config.get("stdout_bytes", 0))
    print_bytes(sys.stderr.buffer, config.get("stderr_bytes", 0))

    details = Details()
    for index, state in enumerate(config.get("states", [])):
        if "gate" in state:
            wait_for(fake_path("dqm.gate." + state["gate"]))
        else:
            time.sleep(max(0.0, start + state.get("at", 0) - time.monotonic()))
        details.write(index, state)
    if config.get("hang"):
        hang()
    if config.get("exit_gate"):
        wait_for(fake_path("dqm.gate." + config["exit_gate"]))
    time.sleep(max(0.0, start + config.get("run_seconds", 0) - time.monotonic()))
    if "signal" in config:
        number = int(config["signal"])
        if number not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        time.sleep(60)
    return int(config.get("exit", 0))


def main():
    journal_call()
    os.makedirs(FAKE_DIR, exist_ok=True)
    config = load_config()
    if sys.argv[1:] == ["-v"]:
        return version(config)
    return run(config)


if __name__ == "__main__":
    sys.exit(main())
