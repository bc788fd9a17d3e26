# A JSON-like parser written in Python: a recursive-descent reader that
# indexes the text one character at a time, over a generated document.
class Parser:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def ws(self):
        s = self.s
        i = self.i
        while i < len(s) and s[i] in ' \n\t':
            i += 1
        self.i = i

    def value(self):
        self.ws()
        c = self.s[self.i]
        if c == '{':
            return self.obj()
        if c == '[':
            return self.arr()
        if c == '"':
            return self.string()
        return self.number()

    def obj(self):
        self.i += 1
        d = {}
        self.ws()
        if self.s[self.i] == '}':
            self.i += 1
            return d
        while True:
            self.ws()
            k = self.string()
            self.ws()
            self.i += 1   # ':'
            d[k] = self.value()
            self.ws()
            c = self.s[self.i]
            self.i += 1
            if c == '}':
                return d

    def arr(self):
        self.i += 1
        a = []
        self.ws()
        if self.s[self.i] == ']':
            self.i += 1
            return a
        while True:
            a.append(self.value())
            self.ws()
            c = self.s[self.i]
            self.i += 1
            if c == ']':
                return a

    def string(self):
        s = self.s
        i = self.i + 1
        start = i
        while s[i] != '"':
            i += 1
        self.i = i + 1
        return s[start:i]

    def number(self):
        s = self.s
        i = self.i
        start = i
        while i < len(s) and s[i] in '-0123456789':
            i += 1
        self.i = i
        return int(s[start:i])


def make_doc(n):
    items = []
    for i in range(n):
        items.append('{"id": %d, "name": "item%d", "tags": ["a", "b%d"], "vals": [%d, %d, -%d]}'
                     % (i, i, i % 10, i * 3, i % 7, i))
    return '[\n' + ',\n'.join(items) + '\n]'


def main():
    doc = make_doc(3000)
    total = 0
    for _ in range(14):
        data = Parser(doc).value()
        for rec in data:
            total += rec['id'] + sum(rec['vals']) + len(rec['tags'])
    print(len(doc), len(data), total)


main()
