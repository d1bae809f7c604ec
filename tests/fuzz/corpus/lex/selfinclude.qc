X#include "self.qh"
