#!/usr/bin/env python3
"""Independent computation of the status field for the orbit tests.

Written apart from the C++ code, in another way where the definitions allow
it: the day number comes from Python's calendar arithmetic and the sidereal
angle from the Julian date of the year start. Prints the rows of
REFERENCE_ROWS in propagation_test.cpp:

    python3 tests/orbit/reference_look_angles.py
"""
import datetime
import math
import re

PI = 3.1415926535898
TWO_PI = 2 * PI
RAD = PI / 180
EARTH_RADIUS = 6378.14
FLATTENING = 1 / 298.257
GM = 7.5369793e13
SIDEREAL_RATE = 1.0027379093

SETS = {
    "AO13_1994": (
        "1 19216U 88051B   94225.61503472 -.00000154  00000-0  10000-3 0  5981",
        "2 19216  56.9923 231.5871 7239812 224.1045  48.2371  2.09717543 45329",
    ),
    "AO13_2026": (
        "1 19216U 88051B   26335.51234567  .00000012  00000-0  10000-4 0  4121",
        "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122",
    ),
}

SITES = {  # latitude north, longitude east, height m
    "Marburg": (50.81, 8.77, 20.0),
    "BuenosAires": (-34.60, -58.38, 25.0),
    "Boulder": (40.015, -105.27, 1655.0),
    "Sydney": (-33.87, 151.21, 58.0),
}

CLOCKS = {
    "AO13_1994": [(1994, 8, 21, 12, 0, 0), (1995, 1, 10, 3, 25, 41)],
    "AO13_2026": [(2026, 12, 22, 14, 6, 0), (2027, 1, 5, 22, 47, 13)],
}

NUMBER = re.compile(r"\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)")


def scan(text, limit=None):
    m = NUMBER.match(text)
    value = m.group(1)
    if limit is not None:
        value = text.lstrip()[:limit]
    return float(value)


def parse(line1, line2):
    line2 = list(line2)
    s = {}
    s["year"] = scan(line1[18:], 2)
    s["day"] = scan(line1[20:])
    s["decay"] = scan(line1[32:])
    s["incl"] = scan("".join(line2[8:]))
    s["raan"] = scan("".join(line2[17:]))
    line2[24:26] = ["0", "."]
    s["ecc"] = scan("".join(line2[24:]))
    s["argp"] = scan("".join(line2[34:]))
    s["ma"] = scan("".join(line2[43:]))
    s["n"] = scan("".join(line2[52:]))  # runs on into the revolution number
    line2[68] = " "
    s["rev"] = scan("".join(line2[63:]))
    return s


def full_year(two):
    return 2000 + int(two) if two < 57 else 1900 + int(two)


def day_number(clock, epoch_year):
    now = datetime.datetime(*clock)
    start = datetime.datetime(now.year - 1, 12, 31)
    if epoch_year == now.year - 1:
        start = datetime.datetime(now.year - 2, 12, 31)
    delta = now - start
    return delta.days + delta.seconds / 86400


def sidereal_at_year_start(year):
    jan0 = datetime.date(year - 1, 12, 31)
    # Julian date of 0h UTC: the proleptic Gregorian ordinal of 1 January of
    # year 1 is 1, Julian date 1721425.5.
    jd = jan0.toordinal() + 1721424.5
    t = (jd - 1720994.5 - 730550.5) / 36525
    g = ((-7.1759593e-11 * t + 1.07759259e-06) * t + 100.002139) * t + 0.279057273
    return g - math.floor(g)


def site_vector(lat_deg, lon_east_deg, height):
    lon_west = 360 - lon_east_deg
    lat = lat_deg * RAD
    f = FLATTENING
    radius = EARTH_RADIUS * ((1 - f / 2) + (f / 2) * math.cos(2 * lat)) + height / 1000
    geo = math.atan((1 - f) ** 2 * math.sin(lat) / math.cos(lat))
    sin_lon = math.sin(-lon_west * RAD)
    cos_lon = math.cos(lon_west * RAD)
    pos = (
        math.cos(geo) * radius * cos_lon,
        math.cos(geo) * radius * sin_lon,
        math.sin(geo) * radius,
    )
    return pos, math.sin(lat), math.cos(lat), sin_lon, cos_lon


def look(s, clock, site):
    pos, slat, clat, slon, clon = site
    year = full_year(s["year"])
    t = day_number(clock, year)
    dt = t - s["day"]
    e = s["ecc"]
    n = s["n"] + 2 * s["decay"] * dt
    a = (GM / (n * n)) ** (1 / 3)
    q = 1 - e * e
    k = 9.95 * (EARTH_RADIUS / a) ** 3.5 / (q * q)
    si, ci = math.sin(s["incl"] * RAD), math.cos(s["incl"] * RAD)
    node = (s["raan"] - dt * k * ci) * RAD
    peri = (s["argp"] + dt * k * (2.5 * ci * ci - 0.5)) * RAD
    sw, cw, sp, cp = math.sin(node), math.cos(node), math.sin(peri), math.cos(peri)
    p = (cp * cw - sp * sw * ci, cp * sw + sp * cw * ci, sp * si)
    qv = (-sp * cw - cp * sw * ci, -sp * sw + cp * cw * ci, cp * si)
    revs = dt * (s["decay"] * dt + s["n"]) + s["rev"] + s["ma"] / 360
    frac = revs - math.floor(revs)
    mean_anomaly = frac * 256
    m = frac * TWO_PI
    ea = m + e * math.sin(m) + 0.5 * e * e * math.sin(2 * m)
    while True:
        se, ce = math.sin(ea), math.cos(ea)
        r = ea - e * se - m
        ea -= r / (1 - e * ce)
        if abs(r) <= 1e-5:
            break
    xw, yw = a * (ce - e), a * math.sqrt(q) * se
    sat = [xw * p[i] + yw * qv[i] for i in range(3)]
    g = t * SIDEREAL_RATE + sidereal_at_year_start(year)
    gs = (g - math.floor(g)) * TWO_PI
    ex = sat[0] * math.cos(gs) + sat[1] * math.sin(gs)
    ey = -sat[0] * math.sin(gs) + sat[1] * math.cos(gs)
    rx, ry, rz = ex - pos[0], ey - pos[1], sat[2] - pos[2]
    rng = math.sqrt(rx * rx + ry * ry + rz * rz)
    up = rx * clon * clat + ry * slon * clat + rz * slat
    north = -rx * clon * slat - ry * slon * slat + rz * clat
    east = ry * clon - rx * slon
    elevation = math.degrees(math.asin(up / rng))
    azimuth = math.degrees(math.atan2(east, north)) % 360
    return azimuth, elevation, mean_anomaly


def near_rounding_edge(value):
    tenths = abs(value) * 10
    return abs(tenths - math.floor(tenths) - 0.5) < 1e-4


def main():
    for name, lines in SETS.items():
        s = parse(*lines)
        for clock in CLOCKS[name]:
            for site_name, (lat, lon, h) in SITES.items():
                az, el, ma = look(s, clock, site_vector(lat, lon, h))
                field = "Az %3.1f    Ele %3.1f    MA %3.1f" % (az, el, ma)
                edge = any(near_rounding_edge(v) for v in (az, el, ma))
                print('    {"%s", {%d, %d, %d, %d, %d, %d}, "%s", %r, %r, %r, "%s"},%s' % (
                    name, *clock, site_name, lat, lon, h, field,
                    "  // near a rounding edge" if edge else ""))


main()
