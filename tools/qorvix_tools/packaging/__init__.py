"""What a distribution of the package is, apart from its deliverables: its metadata, the
source distribution, RECORD and the source-build backend. Standard library only: the backend
runs in whatever interpreter a front end starts it with."""
