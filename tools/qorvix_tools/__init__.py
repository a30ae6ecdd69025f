"""Helpers shared by the project's command-line tools."""
