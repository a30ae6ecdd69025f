"""The build's plan: one record per target and one per interpreter, worked out once at
configure time (tools/write_plan.py) and read by CMake, the harness and the tools. Standard
library only: the records are read inside the interpreters under test too (3.7 and later)."""
