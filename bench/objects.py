# tallow: --pystack 65536
# Object-heavy work: many small instances with attributes, method calls,
# a binary tree built and walked, and short-lived temporaries.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def dot(self, o):
        return self.x * o.x + self.y * o.y


class Node:
    def __init__(self, key):
        self.key = key
        self.left = None
        self.right = None


def insert(root, key):
    node = root
    while True:
        if key < node.key:
            if node.left is None:
                node.left = Node(key)
                return
            node = node.left
        else:
            if node.right is None:
                node.right = Node(key)
                return
            node = node.right


def depth_sum(node, d):
    if node is None:
        return 0
    return d + depth_sum(node.left, d + 1) + depth_sum(node.right, d + 1)


def main():
    acc = Vec(0, 0)
    step = Vec(1, 2)
    dots = 0
    for i in range(300000):
        acc = acc.add(step)
        dots += acc.dot(step) % 13
    root = Node(262144)
    k = 12345
    for i in range(90000):
        k = (k * 1103515245 + 12345) & 0x7FFFFFFF
        insert(root, k >> 12)
    print(acc.x, acc.y, dots, depth_sum(root, 0))


main()
