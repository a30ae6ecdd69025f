"""Readers of the built files: one ELF reader and one PE reader, each parsing a file's bytes
once into one record, the header-bounds checks run before either parses, and the bounded
reading of files and archive members. The readers need pyelftools and pefile; the bounds
checks, the bounded reading and the import-definition writer only the standard library."""
