/*
 * Defines the one instance the header's accessors read, initially all null.
 */
#include "tests/support/unit_module.h"

UnitModule unit_module = {nullptr, nullptr, nullptr};
