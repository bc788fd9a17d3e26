import sys
import os.path
import a.b.c as d
from m import x, y as z
from . import rel
from .. import up
from ...deep import thing
from .mod import (one, two,)
from os import *
