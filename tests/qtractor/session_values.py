#!/usr/bin/env python3
"""What a Qtractor session holds for its Velunara VST3, for qtractor_host_test.sh.

  session_values.py show SESSION        one line a value: "param INDEX VALUE" for each entry of
                                        Qtractor's own parameter list (normalised, 0 to 1), then
                                        "state ID VALUE" for each parameter in the plug-in's
                                        state (plain values, as the plug-in stores them)
  session_values.py strip SESSION OUT   the session without Qtractor's parameter list, so that
                                        only the plug-in's state can give the values back

Qtractor keeps a VST3's component state as <config key="state">: the bytes the plug-in wrote,
compressed as Qt's qCompress does (a 4-byte big-endian length, then a zlib stream) and in
base64. Velunara's state is JUCE's XML block: "VC2!", a little-endian length, the text.
"""
import base64
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def velunara_plugin(tree):
    plugins = [p for p in tree.iter("plugin")
               if p.get("type") == "VST3" and (p.findtext("filename") or "").endswith("/Velunara.so")]
    if len(plugins) != 1:
        sys.exit(f"session_values: {len(plugins)} Velunara VST3 plug-ins in the session, not 1")
    return plugins[0]


def state_values(plugin):
    configs = [c for c in plugin.iter("config") if c.get("key") == "state"]
    if not configs:
        return {}
    packed = base64.b64decode("".join((configs[0].text or "").split()))
    if len(packed) < 4:
        sys.exit("session_values: the state config is too short to hold a compressed block")
    data = zlib.decompress(packed[4:])
    if struct.unpack(">I", packed[:4])[0] != len(data):
        sys.exit("session_values: the state config's length does not match what it holds")
    if data[:4] != b"VC2!":
        sys.exit("session_values: the plug-in's state is not the XML block it writes")
    (length,) = struct.unpack("<I", data[4:8])
    text = data[8:8 + length].split(b"\0", 1)[0]
    root = ET.fromstring(text)
    return {p.get("id"): p.get("value") for p in root.iter("PARAM")}


def show(path):
    plugin = velunara_plugin(ET.parse(path))
    for param in plugin.iter("param"):
        print(f"param {param.get('index')} {(param.text or '').strip()}")
    for key, value in sorted(state_values(plugin).items()):
        print(f"state {key} {value}")


def strip(path, out):
    tree = ET.parse(path)
    plugin = velunara_plugin(tree)
    for params in plugin.findall("params"):
        params.clear()
    with open(out, "wb") as f:
        f.write(b"<!DOCTYPE qtractorSession>\n")
        tree.write(f, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "show":
        show(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "strip":
        strip(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
