#!/usr/bin/python3
"""A real MQTT broker (mosquitto) for the tests, on a free port of 127.0.0.1.

    mqtt_broker.py --dir DIR [--tls] [--user NAME --password SECRET]

Writes DIR/mosquitto.conf (no persistence, loopback only; anonymous unless a
user is given, whose password file mosquitto_passwd makes), with --tls a
test CA (DIR/ca.pem) and a server certificate for 127.0.0.1 made by openssl,
starts mosquitto with it and prints the port on a line of its own once the
broker accepts connections. Its log goes to DIR/mosquitto.log.

Lines on standard input:
    stop    stops the broker (SIGTERM) and prints "stopped"
    start   starts it again on the same port and prints the port again
The broker stops when standard input closes, so it never outlives the test.
"""

import argparse
import ctypes
import getpass
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from https_server import make_certificates  # noqa: E402

READY_TIMEOUT = 30
PR_SET_PDEATHSIG = 1


def stop_with_parent():
    """In the broker before exec: SIGTERM when this script dies, however it dies."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(folder, port, tls, user, password):
    # Started as root, mosquitto would become the user "mosquitto", who may
    # not read the test's folder; it stays whoever runs the test.
    lines = ["user " + getpass.getuser(), "listener %d 127.0.0.1" % port, "persistence false",
             "log_dest file " + os.path.join(folder, "mosquitto.log"), "log_type all"]
    if user:
        password_file = os.path.join(folder, "passwords")
        open(password_file, "w").close()
        subprocess.run(["mosquitto_passwd", "-b", password_file, user, password], check=True)
        lines += ["allow_anonymous false", "password_file " + password_file]
    else:
        lines.append("allow_anonymous true")
    if tls:
        lines += ["cafile " + os.path.join(folder, "ca.pem"),
                  "certfile " + os.path.join(folder, "server.pem"),
                  "keyfile " + os.path.join(folder, "server.key"),
                  "tls_version tlsv1.2"]
    config = os.path.join(folder, "mosquitto.conf")
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    return config


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start(config, port):
    """The broker, once it accepts connections; None when it exited (port taken)."""
    broker = subprocess.Popen(["mosquitto", "-c", config], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=stop_with_parent)
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        if broker.poll() is not None:
            return None
        if accepts(port):
            return broker
        time.sleep(0.05)
    broker.kill()
    return None


def stop(broker):
    broker.terminate()
    try:
        broker.wait(10)
    except subprocess.TimeoutExpired:
        broker.kill()
        broker.wait()


# The broker running now, if any: stopped however the script ends.
running = []


def stop_broker():
    while running:
        stop(running.pop())


def serve(config, port):
    for line in sys.stdin:
        command = line.strip()
        if command == "stop" and running:
            stop_broker()
            print("stopped", flush=True)
        elif command == "start" and not running:
            for _ in range(50):
                broker = start(config, port)
                if broker:
                    running.append(broker)
                    break
                time.sleep(0.2)
            print(port if running else "failed", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    # Stopped by a signal, the script ends as if its input closed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if args.tls:
        make_certificates(args.dir, "trusted")
    # A port free a moment ago may be taken by the time the broker binds it.
    for _ in range(5):
        port = free_port()
        config = write_config(args.dir, port, args.tls, args.user, args.password)
        broker = start(config, port)
        if broker:
            running.append(broker)
            break
    if not running:
        sys.exit("mosquitto did not start")
    print(port, flush=True)
    try:
        serve(config, port)
    finally:
        stop_broker()


if __name__ == "__main__":
    main()
