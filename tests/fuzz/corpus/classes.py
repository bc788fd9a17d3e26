class A:
    pass

class B(A, metaclass=type):
    x = 1
    def __init__(self, v):
        super().__init__()
        self.v = v
    def m(self):
        return super().m() + __class__.x
    @staticmethod
    def s():
        return B.x
    @property
    def p(self):
        return self.v

class C(): pass
