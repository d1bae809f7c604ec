X#include "a.qh"
#include "a.qh"
#include <b.qh>
#includelist
list.qc
#endlist
#include "lists.qc"
#pragma once
#pragma file(other.qc)
#pragma line(10)
float after;
#pragma DONT_COMPILE_THIS_FILE
not read
#define LATE 1
