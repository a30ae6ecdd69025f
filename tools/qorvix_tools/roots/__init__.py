"""The development interpreter roots: Debian testing's interpreters unpacked into a private
root. Standard library only."""
