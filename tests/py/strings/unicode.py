# Case conversion is ASCII-only: upper() leaves non-ASCII letters as they are.
s = "héllo wörld ñ 日本語"
print(len(s), s[6], s[-3:], s[::1][2:5], s.find("ö"), s.rfind("日"), s.index("ñ"), s.split(" "), s.upper(), s.replace("ö", "o"), s.count("l"))
print(s.startswith("hé"), s.endswith("語"), "日本" in s, s.partition("ñ"), list("añb"), "".join(reversed(list("añb"))), s.encode()[:8], len(s.encode()))
print(s.strip("h語"), repr(s[0:0]), s[100:], s[-100:3], "ñ".join(["a", "b"]), "a\u00f1b".find("b"), "\u65e5" == "日", ord(s[-1]), [ord(c) for c in "añ"])
print(bytes("ñ", "utf-8").decode(), "ñ".encode().hex(), str(b"\xc3\xb1", "utf-8"), "x".join("日本"), "日本語".rsplit("本"))
for bad in [b"\xff", b"\xc3"]:
    try:
        print(bad.decode())
    except UnicodeError as e:
        print("UnicodeError")
