# JSON and MessagePack through files on the drive: text and binary files
# are native streams for dump/load and pack/unpack.
# tallow-test: fsck
import json
import msgpack
import storage

storage.remount("/", readonly=False)

doc = {"name": "sensor", "values": [1, 2.5, None, True], "nested": {"k": ["a", "b"]}}
with open("doc.json", "w") as f:
    json.dump(doc, f)
with open("doc.json") as f:
    print(json.load(f) == doc)
with open("doc.json", "rb") as f:
    print(json.load(f) == doc)
with open("doc.json") as f:
    print(json.loads(f.read()) == doc)

# two documents in one file: load reads one and the character after it
with open("two.json", "w") as f:
    f.write('[1, 2]\n{"a": 3}')
with open("two.json") as f:
    print(json.load(f), json.load(f))

pack = msgpack.pack
unpack = msgpack.unpack
with open("data.bin", "wb") as f:
    pack(doc, f)
    pack([b"\x00" * 300, msgpack.ExtType(3, b"xyz")], f)
with open("data.bin", "rb") as f:
    print(unpack(f) == doc)
    raw, ext = unpack(f)
    print(len(raw), ext)
    try:
        unpack(f)
    except EOFError:
        print("EOFError at the end")
try:
    with open("data.bin", "rb") as f:
        pack(1, f)
except OSError as e:
    print("OSError", e.errno)
