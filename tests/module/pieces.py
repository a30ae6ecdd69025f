"""Code pieces that the behaviour tests run in their children."""

# Makes the execution slot fail after the creation slot ran: a registry key that collides
# with "qorvix_runtime" and cannot be compared breaks the slot's lookup of that module.
# `collider` stays in sys.modules until the case removes it. The failure's message:
COLLIDING_RUNTIME_KEY_ERROR = "injected comparison failure"
COLLIDING_RUNTIME_KEY = """\
class Collider:
    def __hash__(self):
        return hash("qorvix_runtime")
    def __eq__(self, other):
        raise LookupError(%r)
sys.modules.pop("qorvix_runtime", None)
collider = Collider()
sys.modules[collider] = None
""" % COLLIDING_RUNTIME_KEY_ERROR
