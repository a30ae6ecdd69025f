"""Packing and checking the wheels and the source distribution."""
