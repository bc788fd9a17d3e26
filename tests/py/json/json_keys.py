# Object keys and text values written by dumps: plain, escaped, long enough
# to be written in pieces, with the default and custom separators (one key
# per dictionary, so that table order does not matter).
import json

keys = ['k', '', 'q"uote', 'back\\slash', 'tab\t', '\x01', 'k' * 61, 'k' * 62, 'k' * 63, 'k' * 200, 7, None]
for k in keys:
    for v in ['v', 'v' * 62, 'v' * 63, 'a"b', [1, {k: 2}]]:
        d = {k: v}
        print(json.dumps(d), json.dumps([d, d], separators=(',', ':')), json.dumps(d, separators=(' ;  ', ' =  ')))
