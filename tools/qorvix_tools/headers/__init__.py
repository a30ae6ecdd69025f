"""Interpreter headers the build writes for a target itself."""
