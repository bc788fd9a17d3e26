def a():
    def b():
        def c():
            def d():
                return [[[(1, {2: {3: [4]}})]]]
            return d
        return c
    return b
x = ((((((((((1))))))))))
y = [[[[[[[[[[]]]]]]]]]]
z = {'a': {'b': {'c': {'d': {}}}}}
