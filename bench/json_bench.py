# JSON: a document of about 50 KB (records with text, integers, flags and
# nested lists) written with dumps and read back with loads, 500 times each.
# Prints the text length and a checksum so that both interpreters can be
# seen to do the same work.
#
#     python3 bench/run.py bench/json_bench.py
import json

records = []
for i in range(350):
    records.append({
        "id": i,
        "name": "sensor-%d" % i,
        "active": i % 3 == 0,
        "reading": i * 0.5,
        "tags": ["t%d" % (i % 7), "zone%d" % (i % 5)],
        "history": [i, i + 1, i * 2, -i],
        "note": None if i % 4 else "checked \"twice\"\n",
    })
doc = {"version": 3, "records": records}

text = json.dumps(doc)
total = 0
for _ in range(500):
    text = json.dumps(doc)
    back = json.loads(text)
    total += len(back["records"])
print(len(text), total)
