"""Where the checkout is: the one place the tools work out the repository root from."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
