#!/usr/bin/python3
"""A real MQTT subscriber (paho-mqtt 1.6) for the tests.

    mqtt_subscriber.py --port PORT [--ca FILE] [--user NAME --password SECRET]
                       FILTER...

Connects to 127.0.0.1:PORT, subscribes to every FILTER with QoS 1 (again
after each reconnection) and prints one line of JSON per message received:
    {"topic": "...", "payload": "...", "retain": true, "at": 1797584467.123456}
(the payload decoded as UTF-8, bytes that are not as U+FFFD; "at" the Unix
time it arrived, for latencies). It prints
{"subscribed": N} each time the broker confirms the subscriptions.

Each line of JSON on standard input, {"topic", "payload", "retain"}, is
published with QoS 1. It exits when standard input closes.
"""

import argparse
import json
import sys
import threading
import time

import paho.mqtt.client as mqtt

lock = threading.Lock()
subscriptions = [0]


def say(value):
    with lock:
        print(json.dumps(value), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", default="")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("filters", nargs="+")
    args = parser.parse_args()

    client = mqtt.Client(client_id="corvanta-test-subscriber", clean_session=True)
    if args.user:
        client.username_pw_set(args.user, args.password)
    if args.ca:
        client.tls_set(ca_certs=args.ca)

    def on_connect(c, userdata, flags, rc):
        if rc == 0:
            c.subscribe([(f, 1) for f in args.filters])

    def on_subscribe(c, userdata, mid, granted):
        subscriptions[0] += 1
        say({"subscribed": subscriptions[0]})

    def on_message(c, userdata, message):
        say({"topic": message.topic,
             "payload": message.payload.decode("utf-8", "replace"),
             "retain": bool(message.retain),
             "at": time.time()})

    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.reconnect_delay_set(min_delay=1, max_delay=2)
    client.connect("127.0.0.1", args.port, 30)
    client.loop_start()
    for line in sys.stdin:
        if not line.strip():
            continue
        request = json.loads(line)
        client.publish(request["topic"], request.get("payload", ""), qos=1,
                       retain=bool(request.get("retain", False))).wait_for_publish()
    client.loop_stop()
    client.disconnect()


if __name__ == "__main__":
    main()
