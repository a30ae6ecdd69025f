"""Reading the results of the inspection tool's checks, a list of (title, problems)."""


def failed(results):
    """{title: problems} of the checks that found problems."""
    return {title: problems for title, problems in results if problems}
