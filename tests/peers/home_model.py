"""The simulated home's day and its inverter, without any networking.

Times are seconds since the epoch. The shape of the day follows the local
time of this machine (TZ), which is how the program under test reads it too:
sun from 06:00 to 18:00, a load with a morning and an evening bump, export
prices that turn negative around midday and peak in the evening.

The inverter holds the live values in its register map and follows the
command last written to it: self consumption (the battery takes the solar
surplus and covers the shortfall, export capped at the export limit) or
force export (the battery discharges at the commanded rate).
"""

import math
import time
from dataclasses import dataclass

PEAK_SOLAR_KW = 6.0
BASE_LOAD_KW = 0.35
CAPACITY_KWH = 10.0
MAX_BATTERY_KW = 5.0
NOMINAL_POWER_KW = 5.0
FRIDGE_KW = 0.12
FRIDGE_CYCLE_SECONDS, FRIDGE_ON_SECONDS = 150, 60


def local_hour(t):
    """The local time of day of `t` in hours, 0 to 24."""
    moment = time.localtime(t)
    return moment.tm_hour + moment.tm_min / 60 + (moment.tm_sec + t % 1) / 3600


def solar_kw(t):
    hour = local_hour(t)
    if 6 <= hour <= 18:
        return PEAK_SOLAR_KW * math.sin(math.pi * (hour - 6) / 12)
    return 0.0


def load_kw(t):
    hour = local_hour(t)
    bump = 0.0
    if 6.5 <= hour < 8.5:
        bump = 1.2
    elif 17 <= hour < 21:
        bump = 1.6
    # The fridge's compressor runs a minute in every two and a half, so the
    # live values move even in the quiet hours.
    if t % FRIDGE_CYCLE_SECONDS < FRIDGE_ON_SECONDS:
        bump += FRIDGE_KW
    return BASE_LOAD_KW + bump


# Around a price spike the day's prices give way to this plain one, below the
# program's default minimum sell price, so that the spike alone decides.
CALM_PRICE = 8.0


def sell_price(t):
    """What exporting earns in the interval starting at `t`, in cents per kWh."""
    hour = local_hour(t)
    if 10 <= hour < 14:
        return round(-3.0 - 2.0 * math.sin(math.pi * (hour - 10) / 4), 2)
    if 17 <= hour < 20:
        return round(120.0 + 60.0 * math.sin(math.pi * (hour - 17) / 3), 2)
    return round(8.0 + 3.0 * math.cos(2 * math.pi * hour / 24), 2)


@dataclass
class Spike:
    """A price spike: `price` c/kWh from `start` for `length` seconds, with
    CALM_PRICE before it and for `calm_after` seconds after it, whatever the
    hour, so a forced export and its end show within minutes."""

    start: float
    length: float
    price: float
    calm_after: float = 3600.0

    def price_at(self, t):
        """The price of the interval starting at `t`; None outside the
        spike's stretch (the day's price holds)."""
        if self.start <= t < self.start + self.length:
            return self.price
        if t < self.start + self.length + self.calm_after:
            return CALM_PRICE
        return None


def buy_price(t):
    """What importing costs in the interval starting at `t`, in cents per kWh."""
    return round(22.0 + 0.4 * max(sell_price(t), 0.0), 2)


@dataclass
class Command:
    force_export: bool
    export_limit_kw: float
    # Force export only: how fast the battery is told to discharge.
    discharge_kw: float = 0.0


@dataclass
class Powers:
    """In kW, with the program's signs: grid positive while importing,
    inverter positive while generating, battery positive while charging."""

    solar: float = 0.0
    inverter: float = 0.0
    grid: float = 0.0
    battery: float = 0.0
    load: float = 0.0


class Battery:
    def __init__(self, state_of_charge):
        self.state_of_charge = float(state_of_charge)
        self.powers = Powers()

    def step(self, seconds, t, command):
        """Runs the home for `seconds` ending at `t` under `command`."""
        solar, load = solar_kw(t), load_kw(t)
        if command.force_export:
            battery = -min(command.discharge_kw, MAX_BATTERY_KW)
        else:
            battery = max(-MAX_BATTERY_KW, min(MAX_BATTERY_KW, solar - load))
        if (battery > 0 and self.state_of_charge >= 100) or (
            battery < 0 and self.state_of_charge <= 0
        ):
            battery = 0.0
        # What would leave for the grid beyond the export limit is not made:
        # the sun is curtailed first, then the battery discharges less.
        excess = (solar - battery - load) - max(command.export_limit_kw, 0.0)
        if excess > 0:
            cut = min(excess, solar)
            solar -= cut
            excess -= cut
        if excess > 0 and battery < 0:
            battery += min(excess, -battery)
        inverter = solar - battery
        self.powers = Powers(solar, inverter, load - inverter, battery, load)
        change = battery * seconds / 3600 / CAPACITY_KWH * 100
        self.state_of_charge = max(0.0, min(100.0, self.state_of_charge + change))


def words(value, high_first):
    """A 32-bit value (signed allowed) as two registers."""
    value &= 0xFFFFFFFF
    high, low = value >> 16, value & 0xFFFF
    return [high, low] if high_first else [low, high]


def watts(kilowatts):
    return int(round(kilowatts * 1000))


class SigenergyMap:
    """Holding registers, wire address = register number, high word first.
    Plant values on unit 247, PV and battery on the inverter's own unit 1."""

    PLANT, INVERTER = 247, 1
    HOLDING = 3
    EXPORT_LIMIT, EMS_ENABLE, EMS_MODE = 40038, 40029, 40031
    FORCE_EXPORT_MODE = 5
    # The address of the write that completes a command.
    CONTROL_MODE = EMS_MODE

    def command(self, context):
        plant = context[self.PLANT]
        high, low = plant.getValues(self.HOLDING, self.EXPORT_LIMIT, 2)
        enabled = plant.getValues(self.HOLDING, self.EMS_ENABLE, 1)[0] == 1
        if not enabled:
            return Command(False, NOMINAL_POWER_KW)
        limit = ((high << 16) | low) / 1000
        mode = plant.getValues(self.HOLDING, self.EMS_MODE, 1)[0]
        if mode == self.FORCE_EXPORT_MODE:
            return Command(True, limit, limit)
        return Command(False, limit)

    def publish(self, context, battery):
        plant, inverter = context[self.PLANT], context[self.INVERTER]
        p = battery.powers
        plant.setValues(self.HOLDING, 30083, words(int(CAPACITY_KWH * 100), True))
        plant.setValues(self.HOLDING, 30014, [int(round(battery.state_of_charge * 10))])
        plant.setValues(self.HOLDING, 30005, words(watts(p.grid), True))
        plant.setValues(self.HOLDING, 30031, words(watts(p.inverter), True))
        inverter.setValues(self.HOLDING, 31035, words(watts(p.solar), True))
        inverter.setValues(self.HOLDING, 30599, words(watts(p.battery), True))


class SungrowMap:
    """Input registers for the live values, holding registers for the
    commands, all on unit 1; wire address = register number - 1, low word
    first."""

    UNIT = 1
    HOLDING, INPUT = 3, 4
    EXPORT_LIMIT, LIMIT_ENABLE, EMS_MODE, COMMAND, POWER = 31221, 13086, 13049, 13050, 13051
    LIMIT_ENABLED, EXTERNAL_EMS, FORCE_DISCHARGE = 170, 3, 187
    CONTROL_MODE = EMS_MODE

    def command(self, context):
        unit = context[self.UNIT]

        def holding(address):
            return unit.getValues(self.HOLDING, address, 1)[0]

        limit = NOMINAL_POWER_KW
        if holding(self.LIMIT_ENABLE) == self.LIMIT_ENABLED:
            limit = holding(self.EXPORT_LIMIT) / 100
        if holding(self.EMS_MODE) == self.EXTERNAL_EMS and holding(self.COMMAND) == self.FORCE_DISCHARGE:
            return Command(True, limit, holding(self.POWER) / 1000)
        return Command(False, limit)

    def publish(self, context, battery):
        unit = context[self.UNIT]
        p = battery.powers
        for register, values in (
            (13039, [int(CAPACITY_KWH * 10)]),
            (5001, words(int(NOMINAL_POWER_KW * 10), False)),
            (5623, words(int(NOMINAL_POWER_KW * 100), False)),
            (13023, [int(round(battery.state_of_charge * 10))]),
            (5601, words(watts(p.grid), False)),
            (13034, words(watts(p.inverter), False)),
            (5017, words(watts(p.solar), False)),
            (5214, words(watts(p.battery), False)),
            (13008, words(watts(p.load), False)),
        ):
            unit.setValues(self.INPUT, register - 1, values)


INVERTER_MAPS = {"sigenergy": SigenergyMap, "sungrow": SungrowMap}
