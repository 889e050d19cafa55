#!/usr/bin/env python3
"""Writes the raster library's parameter and LUT files into resources/raster/.

The values go with rasterlib/: Scale is the tone exponent's inverse, Bias a fraction of
full density, Kernel and Spread drive the mono halftone; the other values are read and
range-checked by the library and kept for finer head corrections."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "raster")
PANELS = ["Y", "M", "C", "Kd", "K", "Kdiff", "Khalf", "Kp", "Kwt", "O", "O2",
          "Kt", "Km", "Kdiffm", "Khalfm", "Kpm", "Ktm"]
PARAMS = ["Scale", "Bias", "Sharp", "Noise", "Erosion", "HGF", "HLF", "SGF", "SLF", "Spread", "Kernel"]
GLOBALS = [("ParasiticResistance", 250.0), ("WrinkleDarkThreshold", 200.0),
           ("WrinkleSizeThreshold", 16.0), ("WrinkleAppliedScale", 1.0), ("WrinkleXfactor", 2.0),
           ("pixelBlendUnsharpRadius", 1.0), ("pixelBlendUnsharpAmount", 0.0)]


def panel_values(panel, colour_scale):
    values = dict(Scale=1.0, Bias=0.0, Sharp=0.0, Noise=0.0, Erosion=0.0, HGF=1.0, HLF=1.0,
                  SGF=1.0, SLF=1.0, Spread=1.0, Kernel=0.0)
    if panel in ("Y", "M", "C"):
        values["Scale"] = colour_scale
    if panel in ("Khalf", "Khalfm"):
        values["Kernel"] = 8.0
    return values


def params_file(name, colour_scale):
    lines = []
    for panel in PANELS:
        values = panel_values(panel, colour_scale)
        lines += ["%s %s %.6f" % (panel, p, values[p]) for p in PARAMS]
    lines += ["%s %.6f" % (n, v) for n, v in GLOBALS]
    assert len(lines) == 194
    write(name, lines)


def colour_lut(name, exponent):
    lines = []
    for n in range(256):
        v = round(255.0 * (n / 255.0) ** exponent)
        lines.append("%d\t%d\t%d" % (v, v, v))
    write(name, lines)


def write(name, lines):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


params_file("Tyxo3ProcessParams.txt", 0.85)
params_file("Tyxo3ProcessParamsN.txt", 0.89)
params_file("Tyxo3ProcessParamsQ.txt", 0.84)
colour_lut("Tyxo3Luts.txt", 1.0)
colour_lut("Tyxo3Luts2.txt", 1.05)
colour_lut("Tyxo3LutsN.txt", 1.03)
colour_lut("Tyxo3LutsQ.txt", 0.97)
write("Tyxo3LutsKd.txt", ["%d" % ((255 - n) * 64) for n in range(256)])
