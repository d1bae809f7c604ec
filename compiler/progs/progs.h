// zarnketl: the progs image, standing on the code generator. The image
// writer with its storage layout, the progdefs header and side files; the
// driver's finish of a compile calls it.
#pragma once

#include "codegen.h"

// ---------------------------------------------------------------------------
// writer.cpp: the progs image writer
// ---------------------------------------------------------------------------
int KETL_WriteData(int crc);

// ---------------------------------------------------------------------------
// layout.cpp: storage layout
// ---------------------------------------------------------------------------
void KETL_PR_FinishFieldDef(KETL_def *def);

// ---------------------------------------------------------------------------
// progdefs.cpp: the progdefs header, side dumps and paks of precached files
// ---------------------------------------------------------------------------
unsigned short KETL_PR_WriteProgdefs(void);
void KETL_CopyFiles(void);
