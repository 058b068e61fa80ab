#!/usr/bin/python3
"""A Modbus TCP server for the tests, on Debian's python3-pymodbus.

    modbus_server.py --registers FILE --log FILE [--port PORT]

Serves holding and input registers for units 1 and 247 from FILE, a JSON
object {"<unit>": {"holding": {"<wire address>": value, ...},
"input": {...}}, ...}; every other register reads as 0. Writes change the
holding registers. Listens on a free port of 127.0.0.1 and prints that port on
a line of its own once it accepts connections.

Every request is appended to the log (one JSON object a line) before it is
answered: {"connection", "transaction", "unit", "function", "address",
"count", "values", "raw"}; "values" holds the written values of functions 6
and 16, "raw" the request's bytes in hexadecimal. Requests to other units are
not answered, as pymodbus does. With --port it listens on that port of
127.0.0.1 instead of a free one, as a restarted device would.

Standard input takes one JSON command a line and answers each with "ok" (or
"error: ...") on standard output:
    {"faults": [rule, ...]}   replaces the fault rules
A rule applies to the requests that match all of its optional "function",
"unit" and "address" members, for the first "times" of them (all when left
out); the first rule that applies wins. Its "fault" is one of:
    exception   answer exception "code" instead of executing the request
    delay       answer after "pause" seconds
    drop        close the connection without an answer
    silent      never answer
    transaction, protocol, unit   answer with that header field changed
    function, byte_count, length  answer with that field set to "value"
    split       send the answer in parts of the sizes in "parts" (the rest
                last), "pause" seconds apart
    close_mid_answer, stall_mid_answer   send the first "parts"[0] bytes,
                then close the connection, or stay silent
    reply       send the bytes of "bytes" (hexadecimal) as the answer
    ignore      answer a write as done, but leave the registers as they were
                (an inverter that acknowledges a command and goes on as before);
                a read is answered as usual

The server stops when its standard input closes, so it never outlives the
test that started it, even one that crashed.
"""

import argparse
import asyncio
import itertools
import json
import logging
import socket
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.factory import ServerDecoder
from pymodbus.framer.socket_framer import ModbusSocketFramer

UNITS = (1, 247)
MBAP_SIZE = 7


def load_context(path):
    with open(path, encoding="utf-8") as file:
        image = json.load(file)
    slaves = {}
    for unit in UNITS:
        banks = image.get(str(unit), {})
        blocks = {}
        for bank in ("holding", "input"):
            values = [0] * 65536
            for address, value in banks.get(bank, {}).items():
                values[int(address)] = int(value)
            blocks[bank] = ModbusSequentialDataBlock(0, values)
        # zero_mode: the wire address is the index into the block.
        slaves[unit] = ModbusSlaveContext(
            hr=blocks["holding"], ir=blocks["input"], zero_mode=True
        )
    return ModbusServerContext(slaves=slaves, single=False)


class Faults:
    def __init__(self):
        self.rules = []
        self.used = []

    def replace(self, rules):
        self.rules = rules
        self.used = [0] * len(rules)

    def take(self, request):
        for index, rule in enumerate(self.rules):
            if any(
                key in rule and rule[key] != actual
                for key, actual in (
                    ("function", request.function_code),
                    ("unit", request.unit_id),
                    ("address", request.address),
                )
            ):
                continue
            if "times" in rule and self.used[index] >= rule["times"]:
                continue
            self.used[index] += 1
            return rule
        return {}


def written_values(request):
    if request.function_code == 6:
        return [request.value]
    if request.function_code == 16:
        return list(request.values)
    return []


def mutate(packet, rule):
    """The answer with the header or payload field the rule names changed."""
    packet = bytearray(packet)
    fault = rule.get("fault")
    if fault == "transaction":
        packet[0:2] = ((int.from_bytes(packet[0:2], "big") + 1) & 0xFFFF).to_bytes(2, "big")
    elif fault == "protocol":
        packet[2:4] = (1).to_bytes(2, "big")
    elif fault == "unit":
        packet[6] = (packet[6] + 1) & 0xFF
    elif fault == "function":
        packet[7] = rule["value"]
    elif fault == "byte_count":
        packet[8] = rule["value"]
    elif fault == "length":
        packet[4:6] = rule["value"].to_bytes(2, "big")
    elif fault == "reply":
        packet = bytearray.fromhex(rule["bytes"])
    return bytes(packet)


class Server:
    def __init__(self, context, log_path):
        self.context = context
        self.log = open(log_path, "a", encoding="utf-8")
        self.faults = Faults()
        self.connections = itertools.count(1)
        # Where an ignored write goes.
        self.scratch = ModbusSlaveContext(
            hr=ModbusSequentialDataBlock(0, [0] * 65536), zero_mode=True
        )

    def record(self, connection, request, frame):
        entry = {
            "connection": connection,
            "transaction": request.transaction_id,
            "unit": request.unit_id,
            "function": request.function_code,
            "address": request.address,
            "count": getattr(request, "count", 1),
            "values": written_values(request),
            "raw": frame.hex(),
        }
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def answer(self, request, rule):
        if rule.get("fault") == "exception":
            response = request.doException(rule["code"])
        elif rule.get("fault") == "ignore" and written_values(request):
            # Executed on registers of no consequence.
            response = request.execute(self.scratch)
        else:
            response = request.execute(self.context[request.unit_id])
        response.transaction_id = request.transaction_id
        response.unit_id = request.unit_id
        return ModbusSocketFramer(None).buildPacket(response)

    async def deliver(self, writer, packet, rule):
        fault = rule.get("fault")
        if fault == "drop":
            writer.close()
            return
        if fault == "silent":
            return
        if fault == "delay":
            await asyncio.sleep(rule["pause"])
        if fault in ("close_mid_answer", "stall_mid_answer"):
            writer.write(packet[: rule["parts"][0]])
            await writer.drain()
            if fault == "close_mid_answer":
                writer.close()
            return
        if fault == "split":
            start = 0
            for size in rule["parts"]:
                writer.write(packet[start : start + size])
                await writer.drain()
                start += size
                await asyncio.sleep(rule.get("pause", 0))
            packet = packet[start:]
        writer.write(mutate(packet, rule))
        await writer.drain()

    async def serve(self, reader, writer):
        writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = next(self.connections)
        # pymodbus 3.0's framer loses requests that arrive split inside the
        # 7-byte header, so it only ever sees whole frames.
        framer = ModbusSocketFramer(ServerDecoder())
        try:
            while not writer.is_closing():
                header = await reader.readexactly(MBAP_SIZE)
                length = int.from_bytes(header[4:6], "big")
                frame = header + await reader.readexactly(max(length - 1, 0))
                requests = []
                framer.processIncomingPacket(frame, requests.append, unit=list(UNITS), single=False)
                for request in requests:
                    self.record(connection, request, frame)
                    rule = self.faults.take(request)
                    await self.deliver(writer, self.answer(request, rule), rule)
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    def command(self, line):
        try:
            command = json.loads(line)
            self.faults.replace(command["faults"])
            return "ok"
        except (ValueError, KeyError, TypeError) as error:
            return "error: %s" % error


async def main():
    # pymodbus logs every exception answer as an error; here they are asked for.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--registers", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    arguments = parser.parse_args()

    server = Server(load_context(arguments.registers), arguments.log)
    listener = await asyncio.start_server(server.serve, "127.0.0.1", arguments.port)
    print(listener.sockets[0].getsockname()[1], flush=True)

    loop = asyncio.get_running_loop()
    commands = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(commands), sys.stdin)
    while line := await commands.readline():
        if line.strip():
            print(server.command(line), flush=True)
    listener.close()


if __name__ == "__main__":
    asyncio.run(main())
