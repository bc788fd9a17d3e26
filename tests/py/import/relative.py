# Relative imports at each level, and their errors.
# tallow-test: fsck
import os
import storage

storage.remount("/", readonly=False)


def put(path, text):
    parts = path.split("/")
    for i in range(2, len(parts)):
        try:
            os.mkdir("/".join(parts[:i]))
        except OSError:
            pass
    with open(path, "w") as f:
        f.write(text)


put("/lib/pkg/__init__.py", "from . import sibling\nfrom .sibling import S\nprint('pkg init', __name__, S)\n")
put("/lib/pkg/sibling.py", "S = 'sibling'\n")
put("/lib/pkg/mod.py", "from . import other\nfrom .other import O\nprint('mod', __name__, other.__name__, O)\n")
put("/lib/pkg/other.py", "O = 'other'\n")
put("/lib/pkg/sub/__init__.py", "from .. import sibling\nprint('sub init', __name__, sibling.S)\n")
put("/lib/pkg/sub/deep.py",
    "from .. import other\nfrom ..sibling import S\nfrom . import near\nfrom .near import N\n"
    "print('deep', __name__, other.O, S, near.__name__, N)\n")
put("/lib/pkg/sub/near.py", "N = 'near'\n")
put("/lib/pkg/sub/toofar.py", "from .... import x\n")
put("/lib/pkg/sub/nothing.py", "from . import missing\n")

import pkg.mod
import pkg.sub.deep
print(pkg.sub.deep.N, pkg.sub.near is pkg.sub.deep.near)

for name in ("pkg.sub.toofar", "pkg.sub.nothing"):
    try:
        __import__(name)
    except ImportError as e:
        print(name, e)

# at the top level there is no package to be relative to
try:
    from . import anything
except ImportError as e:
    print(e)
try:
    from .. import anything
except ImportError as e:
    print(e)
