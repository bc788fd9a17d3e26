# The native part of an instance is built from the constructor's arguments
# after __init__ when __init__ did not build it through super().__init__().
class NoSuper(list):
    def __init__(self, items):
        self.note = 'init ran'

n = NoSuper([4, 5])
print(len(n), n.note, n[1])

class Early(list):
    def __init__(self):
        self.append(1)

try:
    Early()
except NotImplementedError:
    print('native part used before it exists')
