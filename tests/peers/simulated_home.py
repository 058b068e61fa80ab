#!/usr/bin/python3
"""A simulated home for the end-to-end tests and the demo.

    simulated_home.py --dir DIR [--inverter sigenergy|sungrow] [--soc PERCENT]
                      [--price-interval SECONDS] [--estimate]
                      [--spike OFFSET,LENGTH,PRICE]

The inverter is the Modbus server of modbus_server.py holding the Sigenergy
or Sungrow register map; its state of charge and powers move with the
commands written to it (home_model.py). The price and forecast services
(Amber, LocalVolts, Solcast) answer on one HTTPS server built on
https_server.py, with prices and forecasts made around the current time:
intervals of --price-interval seconds (5 minutes unless a test wants
them shorter), the current one final unless --estimate.

--spike OFFSET,LENGTH,PRICE quotes PRICE c/kWh for the intervals that
start from OFFSET seconds after the start for LENGTH seconds: the intervals
are laid out from that moment, not from the clock's whole minutes, so the
spike's first interval begins exactly then. Before the spike and for an
hour after it the price is a plain 8 c/kWh, whatever the hour, so the
spike's forced export and its end stand out (the demo starts with one).

Once both listen it prints
    inverter=127.0.0.1:PORT
    https=https://127.0.0.1:PORT
    ca=DIR/ca.pem           (the test CA a client should trust)
    ready

DIR also receives modbus.jsonl (every Modbus request, logged as
modbus_server.py logs them), requests.jsonl (every HTTPS request, as
https_server.py logs them), events.jsonl (the moment of every price answer
and every register write, for latency measurements) and
answers/served/<Source>-<n>.json (each answer that differs from the one
that source served before, byte for byte).

Standard input takes one JSON command a line and answers each with "ok" (or
"error: ...") on standard output:
    {"estimate": true}          the current price is an estimate (false: final)
    {"current_price": 150.0}    the current sell price in c/kWh (null: the day's)
    {"inverter": "offline"}     stop listening and drop every connection;
                                "online" listens again on the same port
    {"faults": [rule, ...]}     modbus_server.py's fault rules

It stops when its standard input closes, so it never outlives whoever
started it.
"""

import argparse
import asyncio
import json
import logging
import math
import os
import re
import ssl
import sys
import threading
import time
from datetime import datetime, timedelta, timezone

import home_model
import https_server
import modbus_server

SIMULATION_STEP_SECONDS = 0.5
AMBER_PREVIOUS, AMBER_NEXT = 48, 500
LOCALVOLTS_NEXT = 287
SOLCAST_PERIODS = 7 * 48
SOLCAST_PERIOD_SECONDS = 1800
# The market's own clock, which the services quote beside UTC.
NEM_TIME = timezone(timedelta(hours=10))

AMBER_PATH = re.compile(r"^/v1/sites/[^/]+/prices/current$")
LOCALVOLTS_PATH = "/v1/customer/interval"
SOLCAST_PATH = re.compile(r"^/rooftop_sites/[^/]+/forecasts$")


def utc_text(t, fraction=""):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S") + fraction + "Z"


def amber_interval_type(index, current):
    if index < current:
        return "ActualInterval"
    return "CurrentInterval" if index == current else "ForecastInterval"


class EventLog:
    """events.jsonl: one stamped line for each price answer and each write."""

    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def add(self, event, **details):
        line = json.dumps({"time": time.time(), "event": event, **details})
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


class Tariff:
    """The prices the services quote, around the moment they are asked."""

    def __init__(self, interval_seconds, estimate, spike=None):
        self.interval = interval_seconds
        self.lock = threading.Lock()
        self.estimate = estimate
        self.current_price = None
        self.spike = spike
        # Intervals start at whole multiples of the interval from here.
        self.origin = spike.start if spike else 0.0

    def set_estimate(self, estimate):
        with self.lock:
            self.estimate = bool(estimate)

    def pin_current_price(self, price):
        """`price` in c/kWh for whichever interval is current; None: the day's."""
        with self.lock:
            self.current_price = None if price is None else float(price)

    def quote(self, now, previous, following):
        """(start, end, sell price) around `now`, the current one's index in
        that list, and whether its price is an estimate."""
        with self.lock:
            pinned, estimate = self.current_price, self.estimate
        current_start = (
            self.origin + math.floor((now - self.origin) / self.interval) * self.interval
        )
        intervals = []
        for k in range(-previous, following + 1):
            start = current_start + k * self.interval
            price = pinned if k == 0 and pinned is not None else self.sell_price(start)
            intervals.append((start, start + self.interval, price))
        return intervals, previous, estimate

    def sell_price(self, start):
        spiked = self.spike.price_at(start) if self.spike else None
        return home_model.sell_price(start) if spiked is None else spiked

    def amber(self, now):
        intervals, current, estimate = self.quote(now, AMBER_PREVIOUS, AMBER_NEXT)
        minutes = self.interval / 60
        elements = []
        # Amber sends each channel as a run of its own; feed-in prices are
        # what the customer pays, so earning shows as a negative price.
        for channel in ("general", "feedIn"):
            for index, (start, end, sell) in enumerate(intervals):
                kind = amber_interval_type(index, current)
                per_kwh = -sell if channel == "feedIn" else home_model.buy_price(start)
                element = {
                    "type": kind,
                    "date": datetime.fromtimestamp(start, NEM_TIME).date().isoformat(),
                    "duration": int(minutes) if minutes == int(minutes) else minutes,
                    # The service starts an interval a second after the last one ends.
                    "startTime": utc_text(start + 1),
                    "endTime": utc_text(end),
                    "nemTime": datetime.fromtimestamp(end, NEM_TIME).isoformat(),
                    "perKwh": round(per_kwh, 5),
                    "renewables": 38.5,
                    "spotPerKwh": round(abs(sell) * 0.8, 5),
                    "channelType": channel,
                    "spikeStatus": "spike" if sell >= 100 else "none",
                    "tariffInformation": {"period": "peak" if sell >= 100 else "offPeak"},
                    "descriptor": "high" if sell >= 100 else "neutral",
                }
                if kind == "CurrentInterval":
                    element["estimate"] = estimate
                elif kind == "ForecastInterval":
                    element["advancedPrice"] = {
                        "low": round(per_kwh * 0.9, 5),
                        "predicted": round(per_kwh, 5),
                        "high": round(per_kwh * 1.1, 5),
                    }
                elements.append(element)
        return json.dumps(elements), estimate, intervals[current][2]

    def localvolts(self, now):
        intervals, current, estimate = self.quote(now, 0, LOCALVOLTS_NEXT)
        elements = []
        # The current interval comes first; rates are sent as text.
        for index, (start, end, sell) in enumerate(intervals):
            final = index == current and not estimate
            elements.append(
                {
                    "NMI": "3120000000",
                    "intervalEnd": utc_text(end),
                    "intervalDuration": max(1, round(self.interval / 60)),
                    "earningsAllVarRate": "%.4f" % sell,
                    "costsAllVarRate": "%.4f" % home_model.buy_price(start),
                    "quality": "Exp" if final else "Fcst",
                    "lastUpdate": utc_text(now),
                }
            )
        return json.dumps(elements), estimate, intervals[current][2]


def solcast(now):
    """A week of half-hour forecasts from the period now under way."""
    first_end = math.ceil(now / SOLCAST_PERIOD_SECONDS) * SOLCAST_PERIOD_SECONDS
    forecasts = []
    for k in range(SOLCAST_PERIODS):
        end = first_end + k * SOLCAST_PERIOD_SECONDS
        estimate = home_model.solar_kw(end - SOLCAST_PERIOD_SECONDS / 2)
        forecasts.append(
            {
                "pv_estimate": round(estimate, 4),
                "pv_estimate10": round(estimate * 0.6, 4),
                "pv_estimate90": round(estimate * 1.1, 4),
                "period_end": utc_text(end, ".0000000"),
                "period": "PT30M",
            }
        )
    return json.dumps({"forecasts": forecasts})


class HomeWebServer(https_server.ScriptedServer):
    """The three services on one HTTPS server; answers are made per request.
    Like the real services, they refuse a request without their kind of
    Authorization header."""

    def __init__(self, folder, context, tariff, events):
        super().__init__(folder, context)
        self.tariff = tariff
        self.events = events
        # Each connection has its own thread; the request being answered.
        self.request_headers = threading.local()
        os.makedirs(os.path.join(folder, "answers", "served"), exist_ok=True)
        self.last_served = {}
        self.served_count = 0

    def record(self, handler):
        super().record(handler)
        self.request_headers.authorization = handler.headers.get("Authorization", "")

    def authorized(self, scheme):
        credential = self.request_headers.authorization
        return credential.startswith(scheme + " ") and credential[len(scheme) + 1 :].strip() != ""

    def next_answer(self, path):
        if AMBER_PATH.match(path):
            source, scheme = "Amber", "Bearer"
        elif path == LOCALVOLTS_PATH:
            source, scheme = "LocalVolts", "apikey"
        elif SOLCAST_PATH.match(path):
            source, scheme = "Solcast", "Bearer"
        else:
            return {"status": 404}
        if not self.authorized(scheme):
            return {"status": 401}
        now = time.time()
        if source == "Solcast":
            body = solcast(now)
        else:
            quote = self.tariff.amber if source == "Amber" else self.tariff.localvolts
            body, estimate, price = quote(now)
            self.events.add("prices", source=source, final=not estimate, current_price=price)
        return {
            "status": 200,
            "headers": [["Content-Type", "application/json"]],
            "body_file": self.keep_body(source, body),
        }

    def keep_body(self, source, body):
        # The handler reads the file after this returns; a rename keeps it
        # whole while another request for the same source replaces it.
        path = os.path.join(self.folder, "answers", source + ".json")
        temporary = "%s.%d.tmp" % (path, threading.get_ident())
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(body)
        os.replace(temporary, path)
        self.keep_served(source, body)
        return path

    def keep_served(self, source, body):
        """Each different answer also stays as served/<source>-<n>.json."""
        with self.lock:
            if self.last_served.get(source) == body:
                return
            self.last_served[source] = body
            self.served_count += 1
            number = self.served_count
        name = "%s-%06d.json" % (source, number)
        with open(os.path.join(self.folder, "answers", "served", name), "w", encoding="utf-8") as f:
            f.write(body)


class HomeInverter(modbus_server.Server):
    """The Modbus server with a listener that can go away and come back, and
    a stamped event for every write."""

    def __init__(self, context, log_path, events):
        super().__init__(context, log_path)
        self.events = events
        self.open_writers = set()
        self.listener = None
        self.port = 0

    def record(self, connection, request, frame):
        super().record(connection, request, frame)
        values = modbus_server.written_values(request)
        if values:
            self.events.add("write", unit=request.unit_id, address=request.address, values=values)

    async def serve(self, reader, writer):
        self.open_writers.add(writer)
        try:
            await super().serve(reader, writer)
        finally:
            self.open_writers.discard(writer)

    async def go_online(self):
        if self.listener is None:
            self.listener = await asyncio.start_server(self.serve, "127.0.0.1", self.port)
            self.port = self.listener.sockets[0].getsockname()[1]

    def go_offline(self):
        if self.listener is not None:
            self.listener.close()
            self.listener = None
        for writer in list(self.open_writers):
            writer.close()


async def simulate(inverter_map, context, battery):
    last = time.monotonic()
    while True:
        await asyncio.sleep(SIMULATION_STEP_SECONDS)
        now = time.monotonic()
        battery.step(now - last, time.time(), inverter_map.command(context))
        inverter_map.publish(context, battery)
        last = now


async def obey(line, tariff, inverter):
    try:
        command = json.loads(line)
        if not isinstance(command, dict):
            raise ValueError("a command is a JSON object")
        if "faults" in command:
            return inverter.command(line)
        if "estimate" in command:
            tariff.set_estimate(command["estimate"])
        if "current_price" in command:
            tariff.pin_current_price(command["current_price"])
        if "inverter" in command:
            if command["inverter"] == "offline":
                inverter.go_offline()
            elif command["inverter"] == "online":
                await inverter.go_online()
            else:
                raise ValueError("inverter is offline or online")
        return "ok"
    except (ValueError, TypeError, OSError) as error:
        return "error: %s" % error


def start_web(folder, tariff, events):
    certificate, key = https_server.make_certificates(folder, "trusted")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)
    web = HomeWebServer(folder, context, tariff, events)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    return web


async def main():
    # pymodbus logs every exception answer as an error; faults ask for them.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--inverter", choices=sorted(home_model.INVERTER_MAPS), default="sigenergy")
    parser.add_argument("--soc", type=float, default=80.0)
    parser.add_argument("--price-interval", type=int, default=300)
    parser.add_argument("--estimate", action="store_true")
    parser.add_argument("--spike", metavar="OFFSET,LENGTH,PRICE")
    options = parser.parse_args()
    if options.price_interval <= 0:
        parser.error("--price-interval must be positive")
    spike = None
    if options.spike:
        try:
            offset, length, price = (float(part) for part in options.spike.split(","))
        except ValueError:
            parser.error("--spike takes OFFSET,LENGTH,PRICE (seconds, seconds, c/kWh)")
        if offset < 0 or length <= 0:
            parser.error("--spike needs an OFFSET of 0 or more and a positive LENGTH")
        # Whole seconds, as the services' interval times are written.
        spike = home_model.Spike(math.ceil(time.time() + offset), length, price)

    folder = options.dir
    events = EventLog(os.path.join(folder, "events.jsonl"))
    tariff = Tariff(options.price_interval, options.estimate, spike)
    web = start_web(folder, tariff, events)

    inverter_map = home_model.INVERTER_MAPS[options.inverter]()
    battery = home_model.Battery(options.soc)
    # Every register starts at 0; the first publish fills the map.
    registers = os.path.join(folder, "registers.json")
    with open(registers, "w", encoding="utf-8") as f:
        json.dump({}, f)
    context = modbus_server.load_context(registers)
    battery.step(0, time.time(), inverter_map.command(context))
    inverter_map.publish(context, battery)
    inverter = HomeInverter(context, os.path.join(folder, "modbus.jsonl"), events)
    await inverter.go_online()
    simulation = asyncio.create_task(simulate(inverter_map, context, battery))

    print("inverter=127.0.0.1:%d" % inverter.port)
    print("https=https://127.0.0.1:%d" % web.server_address[1])
    print("ca=%s" % os.path.join(folder, "ca.pem"))
    print("ready", flush=True)

    loop = asyncio.get_running_loop()
    commands = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(commands), sys.stdin)
    while line := await commands.readline():
        if line.strip():
            print(await obey(line, tariff, inverter), flush=True)
    simulation.cancel()
    inverter.go_offline()


if __name__ == "__main__":
    asyncio.run(main())
