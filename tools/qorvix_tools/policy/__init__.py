"""What a platform tag allows a library to need at load, read from targets/platform_policy.tsv.
Standard library only."""
