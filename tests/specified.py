"""The configuration the program is specified with, written here rather than
read from its source: the suite checks the results of exactly these
constants, so that a changed constant fails it."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fields  # noqa: E402

SPECIFIED = fields.Configuration(x_left=0.0, x_right=12.0, refinement=7, degree=3,
                                 v_left=-6.0, v_right=6.0, Nv=1000, eps=0.01, k=0.5)
