"""Readers of the project's tab-separated tables: the targets, the interpreter names, the
build options, the module's own tables and the set-up's packages. Standard library only:
they run inside the interpreters under test too (3.7 and later)."""
