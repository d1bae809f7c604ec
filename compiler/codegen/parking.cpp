// Parked bodies. A finished body waits, until finalisation lays every body
// out in function order, in the statement table itself: above the code being
// compiled, which starts where each body started and grows up towards them.
// Finalisation then writes the final code from the bottom of the table over
// the bodies it has already taken back, so that the table's pages are the
// only memory the code uses and each is filled once. When the table has no
// room (a small statement limit) or the bodies come back in an order other
// than the one they wait in (wrapped or accumulated bodies), they move to
// hunk memory of their own and the table holds the code alone.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codegen.h"

namespace {

// The parked bodies of `parktable` lie in [ketl_parkfloor, parkend), each
// followed by a few rows of slack; parkend is 0 when none lies there.
KETL_statement *parktable;
int parkend;
bool parkevicted;   // the bodies moved out: parking goes on in the hunk
bool parkraised;    // the bodies went up to the full gap
// Finalisation takes the bodies back in the order of `waiting`, whose
// positions grow; `nextwaiting` is the next one due.
bool unparking;
std::vector<int> waiting;
size_t nextwaiting;

// Rows of slack after each parked body: the room finalisation takes for the
// closing DONE it adds, so that the final code seldom overtakes the bodies
// still waiting.
const int kParkSlack = 1;

// Whether p points at a row of the park (compared as addresses: p may
// point into any hunk memory).
bool InTable(const KETL_statement *p) {
    uintptr_t at = (uintptr_t)p, first = (uintptr_t)statements;
    return p && parktable == statements && at >= first && at < first + sizeof(KETL_statement) * (size_t)parkend;
}

int RowOf(const KETL_statement *p) {
    return (int)(p - statements);
}

void Forget(void) {
    parktable = statements;
    parkend = 0;
    ketl_parkfloor = INT_MAX;
    unparking = false;
    waiting.clear();
    nextwaiting = 0;
}

// Every body still in the table to hunk memory of its own.
void Evict(void) {
    size_t total = 0;
    for (int i = 0; i < numfunctions; i++)
        if (InTable(functions[i].parked)) total += (size_t)functions[i].numparked;
    KETL_statement *to = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (total + 1));
    for (int i = 0; i < numfunctions; i++) {
        KETL_function &f = functions[i];
        if (!InTable(f.parked)) continue;
        memcpy((void *)to, f.parked, sizeof(KETL_statement) * (size_t)f.numparked);
        f.parked = to;
        to += f.numparked;
    }
    Forget();
    parkevicted = true;
}

// Moves the waiting bodies, [ketl_parkfloor, parkend), up by delta rows.
void Raise(long long delta) {
    int from = ketl_parkfloor;
    memmove((void *)&statements[from + delta], &statements[from], sizeof(KETL_statement) * (size_t)(parkend - from));
    for (int i = 0; i < numfunctions; i++) {
        KETL_function &f = functions[i];
        if (InTable(f.parked) && RowOf(f.parked) >= from) f.parked += delta;
    }
    ketl_parkfloor = (int)(from + delta);
    parkend = (int)(parkend + delta);
}

// The first row of the next waiting body, or INT_MAX past the last.
int NextFloor(void) {
    while (nextwaiting < waiting.size()) {
        const KETL_function &f = functions[waiting[nextwaiting]];
        if (InTable(f.parked)) return RowOf(f.parked);
        nextwaiting++;
    }
    return INT_MAX;
}

}  // namespace

void KETL_PR_ParkBody(KETL_function *f) {
    if (parktable != statements) {
        Forget();
        parkevicted = false;
        parkraised = false;
    }
    int length = numstatements - f->code;
    f->numparked = length;
    if (!parkevicted) {
        // The first bodies wait close above the code, in the small pages at
        // the head of the table, where a small program's code and bodies
        // all fit. Once they outgrow that, the program is a large one: they
        // go up by the full gap while they are still few (in huge pages,
        // which its code fills later), so that the code still to come
        // seldom reaches them.
        long long early = ketl_parkgap / 64, earlyrows = ketl_parkgap / 6;
        long long gap = early && !parkraised ? early : ketl_parkgap;
        long long at = parkend;
        if (ketl_parkfloor == INT_MAX && at < (long long)numstatements + gap) at = (long long)numstatements + gap;
        if (gap == early && at + length + kParkSlack > earlyrows) {
            parkraised = true;
            long long floor = (long long)numstatements + ketl_parkgap;
            if (ketl_parkfloor != INT_MAX && floor > ketl_parkfloor && parkend + floor - ketl_parkfloor <= MAX_STATEMENTS)
                Raise(floor - ketl_parkfloor);
            if (at < parkend) at = parkend;
            if (ketl_parkfloor == INT_MAX && at < floor) at = floor;
        }
        if (at + length + kParkSlack <= MAX_STATEMENTS) {
            f->parked = &statements[at];
            memcpy((void *)f->parked, &statements[f->code], sizeof(KETL_statement) * (size_t)length);
            if (ketl_parkfloor == INT_MAX) ketl_parkfloor = (int)at;
            parkend = (int)at + length + kParkSlack;
            KETL_PR_CutStatements(f->code, nullptr);
            return;
        }
        Evict();
    }
    f->parked = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)(length + 1));
    KETL_PR_CutStatements(f->code, f->parked);
}

bool KETL_PR_ParkedInTable(const KETL_function *f) {
    return InTable(f->parked);
}

void KETL_PR_MoveParkedBodies(int count) {
    if (parktable != statements || !parkend) {
        ketl_parkfloor = INT_MAX;
        return;
    }
    long long need = (long long)numstatements + count;
    if (need <= ketl_parkfloor) return;
    // The waiting bodies move up together (they come back in the order they
    // lie in) by what the code needs and a share of their own size more, so
    // that code growing into them moves them a few times only.
    int from = ketl_parkfloor;
    long long extra = ketl_parkgap;
    if ((parkend - from) / 4 > extra) extra = (parkend - from) / 4;
    long long delta = need - from + extra;
    if (parkend + delta > MAX_STATEMENTS) delta = MAX_STATEMENTS - parkend;
    if (delta < need - from) {
        Evict();
        return;
    }
    Raise(delta);
}

void KETL_PR_BeginUnparking(void) {
    if (parktable != statements || !parkend) return;
    waiting.clear();
    nextwaiting = 0;
    int last = -1;
    for (int i = 0; i < numfunctions; i++) {
        const KETL_statement *p = functions[i].parked;
        if (!InTable(p)) continue;
        if (RowOf(p) <= last) {
            Evict();
            return;
        }
        last = RowOf(p);
        waiting.push_back(i);
    }
    unparking = true;
    ketl_parkfloor = NextFloor();
}

void KETL_PR_TakeParked(KETL_function *f) {
    if (!unparking || !InTable(f->parked)) return;
    if (NextFloor() != INT_MAX && waiting[nextwaiting] == (int)(f - functions)) {
        // The floor passes on to the next body: the code may now grow over
        // this one, which is copied down at once.
        nextwaiting++;
        ketl_parkfloor = NextFloor();
        return;
    }
    Evict();
}

void KETL_PR_EndUnparking(void) {
    if (parktable == statements && unparking) Forget();
}

void KETL_PR_ResetParking(void) {
    parktable = nullptr;
    parkend = 0;
    parkevicted = false;
    parkraised = false;
    ketl_parkfloor = INT_MAX;
    unparking = false;
    waiting.clear();
    waiting.shrink_to_fit();
    nextwaiting = 0;
}
