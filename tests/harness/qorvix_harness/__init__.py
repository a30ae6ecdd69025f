"""The tests' harness: what the build made, running a child interpreter, the fault
injector's client, the other versions' builds, and building small fixture libraries.

Parts of it run inside the interpreters under test (3.7 on), so it uses nothing but the
standard library and the project's table readers.
"""
