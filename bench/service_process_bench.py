#!/usr/bin/python3
"""corvantad as a process against the simulated home (tests/peers/simulated_home.py).

    bench/service_process_bench.py [--corvantad PATH] [--runs 20] [--seconds 60]
                                   [--broker none|closed|silent]

Price-to-command latency: from the moment the price service first serves a
final current price to the moment the inverter receives the control-mode
write (Sigenergy register 40031), both stamped by the simulated home's own
clock. The first decision after start (estimators still cold) is reported
apart; then --runs more on the running service, each after a stretch of
estimates: three-second price intervals keep fresh prices coming.

Idle cost: corvantad against a home with five-minute intervals for
--seconds: CPU time over wall time, and peak resident memory.

--broker gives the service an MQTT publisher whose broker is gone: at a
closed loopback port, or at one that takes the connection and never answers
(the figures must be those of "none", the decisions never wait on it).

Builds nothing: point --corvantad at a built service (default: the default
preset's). Everything runs on 127.0.0.1 and stops with this script.
"""

import argparse
import contextlib
import ctypes
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOME_SCRIPT = os.path.join(ROOT, "tests", "peers", "simulated_home.py")
CONTROL_MODE_ADDRESS = 40031
PR_SET_PDEATHSIG = 1
# Generous: the machine is shared.
PATIENCE_SECONDS = 60


def stop_with_parent():
    """In the child before exec: SIGTERM when this script dies, so the
    service never outlives it (the home stops when its input closes)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Home:
    """The simulated home; it stops when its input closes."""

    def __init__(self, folder, price_interval, estimate):
        arguments = ["/usr/bin/python3", HOME_SCRIPT, "--dir", folder,
                     "--price-interval", str(price_interval)]
        if estimate:
            arguments.append("--estimate")
        self.folder = folder
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.ready = {}
        for line in self.process.stdout:
            line = line.strip()
            if line == "ready":
                break
            key, _, value = line.partition("=")
            self.ready[key] = value
        if "inverter" not in self.ready:
            raise RuntimeError("the simulated home did not start")

    def command(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError("the simulated home refused %s: %s" % (command, answer))

    def events(self):
        with open(os.path.join(self.folder, "events.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def environment(self):
        url = self.ready["https"]
        return dict(os.environ, CORVANTA_AMBER_URL=url, CORVANTA_LOCALVOLTS_URL=url,
                    CORVANTA_SOLCAST_URL=url, CORVANTA_CA_FILE=self.ready["ca"],
                    NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=PATIENCE_SECONDS)


class Service:
    """corvantad in a folder of its own, configured for the home."""

    def __init__(self, corvantad, folder, home, *settings):
        self.corvantad = corvantad
        self.folder = folder
        self.environment = dict(home.environment(), XDG_CONFIG_HOME=os.path.join(folder, "config"))
        subprocess.run(
            [corvantad, "--dir", folder, "config", "set",
             "PriceDataSource.Type=Amber", "PriceDataSource.APIKey=-",
             "PriceDataSource.SiteID=BENCH", "GenerationEstimator.APIKey=-",
             "GenerationEstimator.ResourceID1=bench-rooftop", "GenerationEstimator.ArrayName1=Roof",
             "UsageEstimator.Data=0,350|23400,1550|30600,350|61200,1950|75600,350",
             "BatteryController.Type=Sigenergy",
             "BatteryController.Address=" + home.ready["inverter"],
             "BatteryController.SlaveAddress=1", *settings],
            input="bench-amber-key\nbench-solcast-key\n", text=True, env=self.environment,
            stdout=subprocess.DEVNULL, timeout=PATIENCE_SECONDS, check=True)
        self.output = open(os.path.join(folder, "stdout.txt"), "w", encoding="utf-8")
        self.process = subprocess.Popen([corvantad, "--dir", folder], env=self.environment,
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        preexec_fn=stop_with_parent)

    def stop(self):
        """SIGTERM; (CPU seconds, peak resident KiB) over its whole life."""
        self.process.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + PATIENCE_SECONDS
        while time.monotonic() < deadline:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                self.output.close()
                if self.process.returncode != 0:
                    raise RuntimeError("corvantad exited with %d" % self.process.returncode)
                return usage.ru_utime + usage.ru_stime, usage.ru_maxrss
            time.sleep(0.05)
        self.process.kill()
        self.process.wait()
        raise RuntimeError("corvantad did not stop within %d s" % PATIENCE_SECONDS)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def wait_for(condition, what):
    deadline = time.monotonic() + PATIENCE_SECONDS
    while time.monotonic() < deadline:
        found = condition()
        # None (or False) is "not yet"; a latency may well be 0.0.
        if found is not None and found is not False:
            return found
        time.sleep(0.02)
    raise RuntimeError("no %s within %d s" % (what, PATIENCE_SECONDS))


def latency_after(home, since):
    """From the first final price served after `since` to the control-mode
    write that follows it, in seconds."""

    def measured():
        events = [e for e in home.events() if e["time"] > since]
        served = next((e["time"] for e in events if e["event"] == "prices" and e["final"]), None)
        if served is None:
            return None
        written = next((e["time"] for e in events if e["event"] == "write"
                        and e["address"] == CONTROL_MODE_ADDRESS and e["time"] >= served), None)
        return None if written is None else written - served

    return wait_for(measured, "control-mode write after a final price")


def estimate_served_after(home, since):
    return any(e["event"] == "prices" and not e["final"] and e["time"] > since
               for e in home.events())


@contextlib.contextmanager
def broker_settings(kind):
    """The publisher's settings for a broker that is gone, as `kind` says."""
    if kind == "none":
        yield []
        return
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        if kind == "silent":
            # Connections complete in the kernel and are never accepted.
            listener.listen(1)
        else:
            listener.close()
        yield ["Publisher.Type=MQTT", "Publisher.Address=127.0.0.1:%d" % port]


def measure_latency(corvantad, runs, publisher):
    with tempfile.TemporaryDirectory() as home_folder, tempfile.TemporaryDirectory() as folder:
        home = Home(home_folder, price_interval=3, estimate=True)
        try:
            service = Service(corvantad, folder, home, "PriceDataSource.GetPriceDelay=0",
                              *publisher)
            try:
                return latencies(home, service, runs)
            finally:
                service.stop()
        finally:
            home.close()


def latencies(home, service, runs):
    """The first decision's, then `runs` more on the running service."""
    # Cold: once the inverter has been read and an estimate served, the
    # price turns final.
    stdout = os.path.join(service.folder, "stdout.txt")
    wait_for(lambda: "State Of Charge:" in read_text(stdout), "reading of the inverter")
    since = time.time()
    wait_for(lambda: estimate_served_after(home, since), "estimate")
    since = time.time()
    home.command(estimate=False)
    first = latency_after(home, since)

    warm = []
    for _ in range(runs):
        since = time.time()
        home.command(estimate=True)
        wait_for(lambda: estimate_served_after(home, since), "estimate")
        since = time.time()
        home.command(estimate=False)
        warm.append(latency_after(home, since))
    return first, warm


def measure_idle(corvantad, seconds, publisher):
    with tempfile.TemporaryDirectory() as home_folder, tempfile.TemporaryDirectory() as folder:
        home = Home(home_folder, price_interval=300, estimate=False)
        try:
            started = time.monotonic()
            service = Service(corvantad, folder, home, *publisher)
            time.sleep(seconds)
            cpu, peak_kib = service.stop()
            wall = time.monotonic() - started
        finally:
            home.close()
    return cpu, wall, peak_kib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvantad", default=os.path.join(ROOT, "build", "default", "src", "corvantad"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--broker", choices=["none", "closed", "silent"], default="none")
    options = parser.parse_args()
    if not os.access(options.corvantad, os.X_OK):
        sys.exit("no corvantad at %s: build it first (cmake --build --preset default "
                 "--target corvantad)" % options.corvantad)

    with broker_settings(options.broker) as publisher:
        first, warm = measure_latency(options.corvantad, options.runs, publisher)
    print("price-to-command latency, first decision after start: %.1f ms" % (first * 1000))
    print("price-to-command latency over %d runs: median %.1f ms, worst %.1f ms"
          % (len(warm), statistics.median(warm) * 1000, max(warm) * 1000))
    print("  runs (ms): " + " ".join("%.1f" % (w * 1000) for w in warm))

    with broker_settings(options.broker) as publisher:
        cpu, wall, peak_kib = measure_idle(options.corvantad, options.seconds, publisher)
    print("corvantad for %.0f s against the simulated home: CPU %.2f s = %.2f %% of one core, "
          "peak RSS %.1f MiB" % (wall, cpu, 100 * cpu / wall, peak_kib / 1024))


if __name__ == "__main__":
    main()
