// The opcode table, the compound-assignment store lists, the write
// predicates of the rows and the operator precedence lists the expression
// parser walks, rebuilt from the table for QC or C precedence.
#include "ground.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

// Columns: version, operator text, mnemonic, priority, associativity (0 left
// to right, 1 right to left, 2 compound assignment), operand types a, b, c
// (null: the operand carries a jump or stays empty), class bits. Only the
// valid bits change at run time, and they live in ketl_opcodevalid.
KETL_opcode pr_opcodes[] = {
    /*  0 */ {6, "<DONE>", "DONE", 0, 0, &type_void, &type_void, &type_void, 0},
    /*  1 */ {6, "*", "MUL_F", 6, 0, &type_float, &type_float, &type_float, OPF_INFIX},
    /*  2 */ {6, "*", "MUL_V", 6, 0, &type_vector, &type_vector, &type_float, OPF_INFIX},
    /*  3 */ {6, "*", "MUL_FV", 6, 0, &type_float, &type_vector, &type_vector, OPF_INFIX},
    /*  4 */ {6, "*", "MUL_VF", 6, 0, &type_vector, &type_float, &type_vector, OPF_INFIX},
    /*  5 */ {6, "/", "DIV_F", 6, 0, &type_float, &type_float, &type_float, OPF_INFIX},
    /*  6 */ {6, "+", "ADD_F", 7, 0, &type_float, &type_float, &type_float, OPF_INFIX},
    /*  7 */ {6, "+", "ADD_V", 7, 0, &type_vector, &type_vector, &type_vector, OPF_INFIX},
    /*  8 */ {6, "-", "SUB_F", 7, 0, &type_float, &type_float, &type_float, OPF_INFIX},
    /*  9 */ {6, "-", "SUB_V", 7, 0, &type_vector, &type_vector, &type_vector, OPF_INFIX},
    /* 10 */ {6, "==", "EQ_F", 10, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 11 */ {6, "==", "EQ_V", 10, 0, &type_vector, &type_vector, &type_bfloat, OPF_INFIX},
    /* 12 */ {6, "==", "EQ_S", 10, 0, &type_string, &type_string, &type_bfloat, OPF_INFIX},
    /* 13 */ {6, "==", "EQ_E", 10, 0, &type_entity, &type_entity, &type_bfloat, OPF_INFIX},
    /* 14 */ {6, "==", "EQ_FNC", 10, 0, &type_function, &type_function, &type_bfloat, OPF_INFIX},
    /* 15 */ {6, "!=", "NE_F", 10, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 16 */ {6, "!=", "NE_V", 10, 0, &type_vector, &type_vector, &type_bfloat, OPF_INFIX},
    /* 17 */ {6, "!=", "NE_S", 10, 0, &type_string, &type_string, &type_bfloat, OPF_INFIX},
    /* 18 */ {6, "!=", "NE_E", 10, 0, &type_entity, &type_entity, &type_bfloat, OPF_INFIX},
    /* 19 */ {6, "!=", "NE_FNC", 10, 0, &type_function, &type_function, &type_bfloat, OPF_INFIX},
    /* 20 */ {6, "<=", "LE_F", 9, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 21 */ {6, ">=", "GE_F", 9, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 22 */ {6, "<", "LT_F", 9, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 23 */ {6, ">", "GT_F", 9, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 24 */ {6, ".", "LOADF_F", 3, 0, &type_entity, &type_field, &type_float, 0},
    /* 25 */ {6, ".", "LOADF_V", 3, 0, &type_entity, &type_field, &type_vector, 0},
    /* 26 */ {6, ".", "LOADF_S", 3, 0, &type_entity, &type_field, &type_string, 0},
    /* 27 */ {6, ".", "LOADF_ENT", 3, 0, &type_entity, &type_field, &type_entity, 0},
    /* 28 */ {6, ".", "LOADF_FLD", 3, 0, &type_entity, &type_field, &type_field, 0},
    /* 29 */ {6, ".", "LOADF_FNC", 3, 0, &type_entity, &type_field, &type_function, 0},
    /* 30 */ {6, ".", "FLDADDRESS", 3, 0, &type_entity, &type_field, &type_pointer, 0},
    /* 31 */ {6, "=", "STORE_F", 1, 1, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 32 */ {6, "=", "STORE_V", 1, 1, &type_vector, &type_vector, &type_vector, OPF_STOREGLOBAL},
    /* 33 */ {6, "=", "STORE_S", 1, 1, &type_string, &type_string, &type_string, OPF_STOREGLOBAL},
    /* 34 */ {6, "=", "STORE_ENT", 1, 1, &type_entity, &type_entity, &type_entity, OPF_STOREGLOBAL},
    /* 35 */ {6, "=", "STORE_FLD", 1, 1, &type_field, &type_field, &type_field, OPF_STOREGLOBAL},
    /* 36 */ {6, "=", "STORE_FNC", 1, 1, &type_function, &type_function, &type_function, OPF_STOREGLOBAL},
    /* 37 */ {6, "=", "STOREP_F", 1, 1, &type_pointer, &type_float, &type_float, OPF_STOREPTR},
    /* 38 */ {6, "=", "STOREP_V", 1, 1, &type_pointer, &type_vector, &type_vector, OPF_STOREPTR},
    /* 39 */ {6, "=", "STOREP_S", 1, 1, &type_pointer, &type_string, &type_string, OPF_STOREPTR},
    /* 40 */ {6, "=", "STOREP_ENT", 1, 1, &type_pointer, &type_entity, &type_entity, OPF_STOREPTR},
    /* 41 */ {6, "=", "STOREP_FLD", 1, 1, &type_pointer, &type_field, &type_field, OPF_STOREPTR},
    /* 42 */ {6, "=", "STOREP_FNC", 1, 1, &type_pointer, &type_function, &type_function, OPF_STOREPTR},
    /* 43 */ {6, "<RETURN>", "RETURN", 0, 0, &type_vector, &type_void, &type_void, 0},
    /* 44 */ {6, "!", "NOT_F", 2, 0, &type_float, &type_void, &type_bfloat, OPF_PREFIX},
    /* 45 */ {6, "!", "NOT_V", 2, 0, &type_vector, &type_void, &type_bfloat, OPF_PREFIX},
    /* 46 */ {6, "!", "NOT_S", 2, 0, &type_string, &type_void, &type_bfloat, OPF_PREFIX},
    /* 47 */ {6, "!", "NOT_ENT", 2, 0, &type_entity, &type_void, &type_bfloat, OPF_PREFIX},
    /* 48 */ {6, "!", "NOT_FNC", 2, 0, &type_function, &type_void, &type_bfloat, OPF_PREFIX},
    /* 49 */ {6, "<IF>", "IF", 0, 1, &type_float, nullptr, &type_void, 0},
    /* 50 */ {6, "<IFNOT>", "IFNOT", 0, 1, &type_float, nullptr, &type_void, 0},
    /* 51 */ {6, "<CALL0>", "CALL0", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 52 */ {6, "<CALL1>", "CALL1", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 53 */ {6, "<CALL2>", "CALL2", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 54 */ {6, "<CALL3>", "CALL3", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 55 */ {6, "<CALL4>", "CALL4", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 56 */ {6, "<CALL5>", "CALL5", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 57 */ {6, "<CALL6>", "CALL6", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 58 */ {6, "<CALL7>", "CALL7", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 59 */ {6, "<CALL8>", "CALL8", 0, 0, &type_function, &type_void, &type_void, 0},
    /* 60 */ {6, "<STATE>", "STATE", 0, 0, &type_float, &type_float, &type_void, 0},
    /* 61 */ {6, "<GOTO>", "GOTO", 0, 1, nullptr, &type_void, &type_void, 0},
    /* 62 */ {6, "&&", "AND_F", 14, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 63 */ {6, "||", "OR_F", 15, 0, &type_float, &type_float, &type_bfloat, OPF_INFIX},
    /* 64 */ {6, "&", "BITAND", 11, 0, &type_float, &type_float, &type_float, OPF_INFIX},
    /* 65 */ {6, "|", "BITOR", 13, 0, &type_float, &type_float, &type_float, OPF_INFIX},
    /* 66 */ {7, "*=", "MULSTORE_F", 1, 2, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 67 */ {7, "*=", "MULSTORE_VF", 1, 2, &type_vector, &type_float, &type_vector, OPF_STOREGLOBAL},
    /* 68 */ {7, "*=", "MULSTOREP_F", 1, 2, &type_pointer, &type_float, &type_float, OPF_STOREPTROP},
    /* 69 */ {7, "*=", "MULSTOREP_VF", 1, 2, &type_pointer, &type_float, &type_vector, OPF_STOREPTROP},
    /* 70 */ {7, "/=", "DIVSTORE_F", 1, 2, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 71 */ {7, "/=", "DIVSTOREP_F", 1, 2, &type_pointer, &type_float, &type_float, OPF_STOREPTROP},
    /* 72 */ {7, "+=", "ADDSTORE_F", 1, 2, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 73 */ {7, "+=", "ADDSTORE_V", 1, 2, &type_vector, &type_vector, &type_vector, OPF_STOREGLOBAL},
    /* 74 */ {7, "+=", "ADDSTOREP_F", 1, 2, &type_pointer, &type_float, &type_float, OPF_STOREPTROP},
    /* 75 */ {7, "+=", "ADDSTOREP_V", 1, 2, &type_pointer, &type_vector, &type_vector, OPF_STOREPTROP},
    /* 76 */ {7, "-=", "SUBSTORE_F", 1, 2, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 77 */ {7, "-=", "SUBSTORE_V", 1, 2, &type_vector, &type_vector, &type_vector, OPF_STOREGLOBAL},
    /* 78 */ {7, "-=", "SUBSTOREP_F", 1, 2, &type_pointer, &type_float, &type_float, OPF_STOREPTROP},
    /* 79 */ {7, "-=", "SUBSTOREP_V", 1, 2, &type_pointer, &type_vector, &type_vector, OPF_STOREPTROP},
    /* 80 */ {7, "<FETCH_GBL_F>", "FETCH_GBL_F", 0, 0, &type_float, &type_float, &type_float, 0},
    /* 81 */ {7, "<FETCH_GBL_V>", "FETCH_GBL_V", 0, 0, &type_vector, &type_float, &type_vector, 0},
    /* 82 */ {7, "<FETCH_GBL_S>", "FETCH_GBL_S", 0, 0, &type_string, &type_float, &type_string, 0},
    /* 83 */ {7, "<FETCH_GBL_E>", "FETCH_GBL_E", 0, 0, &type_entity, &type_float, &type_entity, 0},
    /* 84 */ {7, "<FETCH_GBL_FNC>", "FETCH_GBL_FNC", 0, 0, &type_function, &type_float, &type_function, 0},
    /* 85 */ {7, "<CSTATE>", "CSTATE", 0, 0, &type_float, &type_float, &type_void, 0},
    /* 86 */ {7, "<CWSTATE>", "CWSTATE", 0, 0, &type_float, &type_float, &type_void, 0},
    /* 87 */ {7, "<THINKTIME>", "THINKTIME", 0, 0, &type_entity, &type_float, &type_void, 0},
    /* 88 */ {7, "|=", "BITSETSTORE_F", 1, 1, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 89 */ {7, "|=", "BITSETSTOREP_F", 1, 1, &type_pointer, &type_float, &type_float, OPF_STOREPTROP},
    /* 90 */ {7, "&~=", "BITCLRSTORE_F", 1, 1, &type_float, &type_float, &type_float, OPF_STOREGLOBAL},
    /* 91 */ {7, "&~=", "BITCLRSTOREP_F", 1, 1, &type_pointer, &type_float, &type_float, OPF_STOREPTROP},
    /* 92 */ {7, "<RAND0>", "RAND0", 0, 0, &type_void, &type_void, &type_float, 0},
    /* 93 */ {7, "<RAND1>", "RAND1", 0, 0, &type_float, &type_void, &type_float, 0},
    /* 94 */ {7, "<RAND2>", "RAND2", 0, 0, &type_float, &type_float, &type_float, 0},
    /* 95 */ {7, "<RANDV0>", "RANDV0", 0, 0, &type_void, &type_void, &type_vector, 0},
    /* 96 */ {7, "<RANDV1>", "RANDV1", 0, 0, &type_vector, &type_void, &type_vector, 0},
    /* 97 */ {7, "<RANDV2>", "RANDV2", 0, 0, &type_vector, &type_vector, &type_vector, 0},
    /* 98 */ {7, "<SWITCH_F>", "SWITCH_F", 0, 1, &type_float, nullptr, &type_void, 0},
    /* 99 */ {7, "<SWITCH_V>", "SWITCH_V", 0, 1, &type_vector, nullptr, &type_void, 0},
    /*100 */ {7, "<SWITCH_S>", "SWITCH_S", 0, 1, &type_string, nullptr, &type_void, 0},
    /*101 */ {7, "<SWITCH_E>", "SWITCH_E", 0, 1, &type_entity, nullptr, &type_void, 0},
    /*102 */ {7, "<SWITCH_FNC>", "SWITCH_FNC", 0, 1, &type_function, nullptr, &type_void, 0},
    /*103 */ {7, "<CASE>", "CASE", 0, 1, &type_variant, nullptr, &type_void, 0},
    /*104 */ {7, "<CASERANGE>", "CASERANGE", 0, 1, &type_float, &type_float, nullptr, 0},
    /*105 */ {7, "<CALL1H>", "CALL1H", 0, 1, &type_function, &type_variant, &type_void, 0},
    /*106 */ {7, "<CALL2H>", "CALL2H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*107 */ {7, "<CALL3H>", "CALL3H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*108 */ {7, "<CALL4H>", "CALL4H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*109 */ {7, "<CALL5H>", "CALL5H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*110 */ {7, "<CALL6H>", "CALL6H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*111 */ {7, "<CALL7H>", "CALL7H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*112 */ {7, "<CALL8H>", "CALL8H", 0, 1, &type_function, &type_variant, &type_variant, 0},
    /*113 */ {7, "=", "STORE_I", 1, 1, &type_integer, &type_integer, &type_integer, OPF_STOREGLOBAL},
    /*114 */ {7, "=", "STORE_IF", 1, 1, &type_float, &type_integer, &type_integer, OPF_STOREGLOBAL},
    /*115 */ {7, "=", "STORE_FI", 1, 1, &type_integer, &type_float, &type_float, OPF_STOREGLOBAL},
    /*116 */ {7, "+", "ADD_I", 7, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*117 */ {7, "+", "ADD_FI", 7, 0, &type_float, &type_integer, &type_float, OPF_INFIX},
    /*118 */ {7, "+", "ADD_IF", 7, 0, &type_integer, &type_float, &type_float, OPF_INFIX},
    /*119 */ {7, "-", "SUB_I", 7, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*120 */ {7, "-", "SUB_FI", 7, 0, &type_float, &type_integer, &type_float, OPF_INFIX},
    /*121 */ {7, "-", "SUB_IF", 7, 0, &type_integer, &type_float, &type_float, OPF_INFIX},
    /*122 */ {7, "<CIF>", "CONV_IF", 1, 0, &type_integer, &type_void, &type_float, 0},
    /*123 */ {7, "<CFI>", "CONV_FI", 1, 0, &type_float, &type_void, &type_integer, 0},
    /*124 */ {7, "<CPIF>", "CONVP_IF", 1, 0, &type_pointer, &type_integer, &type_float, 0},
    /*125 */ {7, "<CPFI>", "CONVP_FI", 1, 0, &type_pointer, &type_float, &type_integer, 0},
    /*126 */ {7, ".", "LOADF_I", 3, 0, &type_entity, &type_field, &type_integer, 0},
    /*127 */ {7, "=", "STOREP_I", 1, 1, &type_pointer, &type_integer, &type_integer, OPF_STOREPTR},
    /*128 */ {7, "=", "STOREP_IF", 1, 1, &type_pointer, &type_float, &type_integer, OPF_STOREPTR},
    /*129 */ {7, "=", "STOREP_FI", 1, 1, &type_pointer, &type_integer, &type_float, OPF_STOREPTR},
    /*130 */ {7, "&", "BITAND_I", 11, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*131 */ {7, "|", "BITOR_I", 13, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*132 */ {7, "*", "MUL_I", 6, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*133 */ {7, "/", "DIV_I", 6, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*134 */ {7, "==", "EQ_I", 10, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*135 */ {7, "!=", "NE_I", 10, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*136 */ {7, "<IFNOTS>", "IFNOTS", 0, 1, &type_string, nullptr, &type_void, 0},
    /*137 */ {7, "<IFS>", "IFS", 0, 1, &type_string, nullptr, &type_void, 0},
    /*138 */ {7, "!", "NOT_I", 2, 0, &type_integer, &type_void, &type_bint, OPF_PREFIX},
    /*139 */ {7, "/", "DIV_VF", 6, 0, &type_vector, &type_float, &type_vector, OPF_INFIX},
    /*140 */ {7, "^", "BITXOR_I", 12, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*141 */ {7, ">>", "RSHIFT_I", 8, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*142 */ {7, "<<", "LSHIFT_I", 8, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*143 */ {7, "<ARRAY>", "GLOBALADDRESS", 0, 0, &type_float, &type_integer, &type_pointer, 0},
    /*144 */ {7, "<ARRAY>", "ADD_PIW", 0, 0, &type_pointer, &type_integer, &type_pointer, 0},
    /*145 */ {7, "=", "LOADA_F", 1, 0, &type_float, &type_integer, &type_float, 0},
    /*146 */ {7, "=", "LOADA_V", 1, 0, &type_vector, &type_integer, &type_vector, 0},
    /*147 */ {7, "=", "LOADA_S", 1, 0, &type_string, &type_integer, &type_string, 0},
    /*148 */ {7, "=", "LOADA_ENT", 1, 0, &type_entity, &type_integer, &type_entity, 0},
    /*149 */ {7, "=", "LOADA_FLD", 1, 0, &type_field, &type_integer, &type_field, 0},
    /*150 */ {7, "=", "LOADA_FNC", 1, 0, &type_function, &type_integer, &type_function, 0},
    /*151 */ {7, "=", "LOADA_I", 1, 0, &type_integer, &type_integer, &type_integer, 0},
    /*152 */ {7, "=", "STORE_P", 1, 1, &type_pointer, &type_pointer, &type_void, OPF_STOREGLOBAL},
    /*153 */ {7, ".", "LOADF_P", 3, 0, &type_entity, &type_field, &type_pointer, 0},
    /*154 */ {7, "=", "LOADP_F", 1, 0, &type_pointer, &type_integer, &type_float, OPF_LOADPTR},
    /*155 */ {7, "=", "LOADP_V", 1, 0, &type_pointer, &type_integer, &type_vector, OPF_LOADPTR},
    /*156 */ {7, "=", "LOADP_S", 1, 0, &type_pointer, &type_integer, &type_string, OPF_LOADPTR},
    /*157 */ {7, "=", "LOADP_ENT", 1, 0, &type_pointer, &type_integer, &type_entity, OPF_LOADPTR},
    /*158 */ {7, "=", "LOADP_FLD", 1, 0, &type_pointer, &type_integer, &type_field, OPF_LOADPTR},
    /*159 */ {7, "=", "LOADP_FNC", 1, 0, &type_pointer, &type_integer, &type_function, OPF_LOADPTR},
    /*160 */ {7, "=", "LOADP_I", 1, 0, &type_pointer, &type_integer, &type_integer, OPF_LOADPTR},
    /*161 */ {7, "<=", "LE_I", 9, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*162 */ {7, ">=", "GE_I", 9, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*163 */ {7, "<", "LT_I", 9, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*164 */ {7, ">", "GT_I", 9, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*165 */ {7, "<=", "LE_IF", 9, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*166 */ {7, ">=", "GE_IF", 9, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*167 */ {7, "<", "LT_IF", 9, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*168 */ {7, ">", "GT_IF", 9, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*169 */ {7, "<=", "LE_FI", 9, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*170 */ {7, ">=", "GE_FI", 9, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*171 */ {7, "<", "LT_FI", 9, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*172 */ {7, ">", "GT_FI", 9, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*173 */ {7, "==", "EQ_IF", 10, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*174 */ {7, "==", "EQ_FI", 10, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*175 */ {7, "+", "ADD_SF", 7, 0, &type_string, &type_float, &type_string, OPF_INFIX},
    /*176 */ {7, "-", "SUB_S", 7, 0, &type_string, &type_string, &type_float, OPF_INFIX},
    /*177 */ {7, "<STOREP_C>", "STOREP_C", 1, 1, &type_string, &type_float, &type_float, OPF_STOREPTR},
    /*178 */ {7, "<LOADP_C>", "LOADP_C", 1, 0, &type_string, &type_float, &type_float, OPF_LOADPTR},
    /*179 */ {7, "*", "MUL_IF", 6, 0, &type_integer, &type_float, &type_float, OPF_INFIX},
    /*180 */ {7, "*", "MUL_FI", 6, 0, &type_float, &type_integer, &type_float, OPF_INFIX},
    /*181 */ {7, "*", "MUL_VI", 6, 0, &type_vector, &type_integer, &type_vector, OPF_INFIX},
    /*182 */ {7, "*", "MUL_IV", 6, 0, &type_integer, &type_vector, &type_vector, OPF_INFIX},
    /*183 */ {7, "/", "DIV_IF", 6, 0, &type_integer, &type_float, &type_float, OPF_INFIX},
    /*184 */ {7, "/", "DIV_FI", 6, 0, &type_float, &type_integer, &type_float, OPF_INFIX},
    /*185 */ {7, "&", "BITAND_IF", 11, 0, &type_integer, &type_float, &type_integer, OPF_INFIX},
    /*186 */ {7, "|", "BITOR_IF", 13, 0, &type_integer, &type_float, &type_integer, OPF_INFIX},
    /*187 */ {7, "&", "BITAND_FI", 11, 0, &type_float, &type_integer, &type_integer, OPF_INFIX},
    /*188 */ {7, "|", "BITOR_FI", 13, 0, &type_float, &type_integer, &type_integer, OPF_INFIX},
    /*189 */ {7, "&&", "AND_I", 14, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*190 */ {7, "||", "OR_I", 15, 0, &type_integer, &type_integer, &type_bint, OPF_INFIX},
    /*191 */ {7, "&&", "AND_IF", 14, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*192 */ {7, "||", "OR_IF", 15, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*193 */ {7, "&&", "AND_FI", 14, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*194 */ {7, "||", "OR_FI", 15, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*195 */ {7, "!=", "NE_IF", 10, 0, &type_integer, &type_float, &type_bint, OPF_INFIX},
    /*196 */ {7, "!=", "NE_FI", 10, 0, &type_float, &type_integer, &type_bint, OPF_INFIX},
    /*197 */ {7, "<>", "GSTOREP_I", 0, 0, &type_float, &type_float, &type_float, 0},
    /*198 */ {7, "<>", "GSTOREP_F", 0, 0, &type_float, &type_float, &type_float, 0},
    /*199 */ {7, "<>", "GSTOREP_ENT", 0, 0, &type_float, &type_float, &type_float, 0},
    /*200 */ {7, "<>", "GSTOREP_FLD", 0, 0, &type_float, &type_float, &type_float, 0},
    /*201 */ {7, "<>", "GSTOREP_S", 0, 0, &type_float, &type_float, &type_float, 0},
    /*202 */ {7, "<>", "GSTOREP_FNC", 0, 0, &type_float, &type_float, &type_float, 0},
    /*203 */ {7, "<>", "GSTOREP_V", 0, 0, &type_float, &type_float, &type_float, 0},
    /*204 */ {7, "<>", "GADDRESS", 0, 0, &type_float, &type_float, &type_float, 0},
    /*205 */ {7, "<>", "GLOAD_I", 0, 0, &type_float, &type_float, &type_float, 0},
    /*206 */ {7, "<>", "GLOAD_F", 0, 0, &type_float, &type_float, &type_float, 0},
    /*207 */ {7, "<>", "GLOAD_FLD", 0, 0, &type_float, &type_float, &type_float, 0},
    /*208 */ {7, "<>", "GLOAD_ENT", 0, 0, &type_float, &type_float, &type_float, 0},
    /*209 */ {7, "<>", "GLOAD_S", 0, 0, &type_float, &type_float, &type_float, 0},
    /*210 */ {7, "<>", "GLOAD_FNC", 0, 0, &type_float, &type_float, &type_float, 0},
    /*211 */ {7, "<>", "BOUNDCHECK", 0, 0, &type_integer, nullptr, nullptr, 0},
    /*212 */ {7, "<UNUSED>", "UNUSED", 0, 1, &type_void, &type_void, &type_void, 0},
    /*213 */ {7, "<PUSH>", "PUSH", 0, 1, &type_float, &type_void, &type_pointer, 0},
    /*214 */ {7, "<POP>", "POP", 0, 1, &type_float, &type_void, &type_void, 0},
    /*215 */ {7, "<SWITCH_I>", "SWITCH_I", 0, 0, &type_void, nullptr, &type_void, 0},
    /*216 */ {7, "<>", "GLOAD_V", 0, 0, &type_float, &type_float, &type_float, 0},
    /*217 */ {7, "<IF_F>", "IF_F", 0, 1, &type_float, nullptr, &type_void, 0},
    /*218 */ {7, "<IFNOT_F>", "IFNOT_F", 0, 1, &type_float, nullptr, &type_void, 0},
    /*219 */ {7, "=", "STOREF_V", 0, 1, &type_entity, &type_field, &type_vector, OPF_STOREFIELD},
    /*220 */ {7, "=", "STOREF_F", 0, 1, &type_entity, &type_field, &type_float, OPF_STOREFIELD},
    /*221 */ {7, "=", "STOREF_S", 0, 1, &type_entity, &type_field, &type_string, OPF_STOREFIELD},
    /*222 */ {7, "=", "STOREF_I", 0, 1, &type_entity, &type_field, &type_integer, OPF_STOREFIELD},
    /*223 */ {7, "<STOREP_B>", "STOREP_I8", 1, 1, &type_string, &type_integer, &type_integer, OPF_STOREPTR},
    /*224 */ {7, "<LOADP_B>", "LOADP_U8", 1, 0, &type_string, &type_integer, &type_integer, OPF_LOADPTR},
    /*225 */ {7, "<=", "LE_U", 9, 0, &type_uint, &type_uint, &type_bint, OPF_INFIX},
    /*226 */ {7, "<", "LT_U", 9, 0, &type_uint, &type_uint, &type_bint, OPF_INFIX},
    /*227 */ {7, "/", "DIV_U", 6, 0, &type_uint, &type_uint, &type_uint, OPF_INFIX},
    /*228 */ {7, ">>", "RSHIFT_U", 8, 0, &type_uint, &type_integer, &type_uint, OPF_INFIX},
    /*229 */ {7, "+", "ADD_I64", 7, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*230 */ {7, "-", "SUB_I64", 7, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*231 */ {7, "*", "MUL_I64", 6, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*232 */ {7, "/", "DIV_I64", 6, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*233 */ {7, "&", "BITAND_I64", 11, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*234 */ {7, "|", "BITOR_I64", 13, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*235 */ {7, "^", "BITXOR_I64", 12, 0, &type_int64, &type_int64, &type_int64, OPF_INFIX},
    /*236 */ {7, "<<", "LSHIFT_I64I", 8, 0, &type_int64, &type_integer, &type_int64, OPF_INFIX},
    /*237 */ {7, ">>", "RSHIFT_I64I", 8, 0, &type_int64, &type_integer, &type_int64, OPF_INFIX},
    /*238 */ {7, "<=", "LE_I64", 9, 0, &type_int64, &type_int64, &type_bint, OPF_INFIX},
    /*239 */ {7, "<", "LT_I64", 9, 0, &type_int64, &type_int64, &type_bint, OPF_INFIX},
    /*240 */ {7, "==", "EQ_I64", 10, 0, &type_int64, &type_int64, &type_bint, OPF_INFIX},
    /*241 */ {7, "!=", "NE_I64", 10, 0, &type_int64, &type_int64, &type_bint, OPF_INFIX},
    /*242 */ {7, "<=", "LE_U64", 9, 0, &type_uint64, &type_uint64, &type_bint, OPF_INFIX},
    /*243 */ {7, "<", "LT_U64", 9, 0, &type_uint64, &type_uint64, &type_bint, OPF_INFIX},
    /*244 */ {7, "/", "DIV_U64", 6, 0, &type_uint64, &type_uint64, &type_uint64, OPF_INFIX},
    /*245 */ {7, ">>", "RSHIFT_U64I", 8, 0, &type_uint64, &type_uint, &type_uint64, OPF_INFIX},
    /*246 */ {7, "=", "STORE_I64", 1, 1, &type_int64, &type_int64, &type_int64, OPF_STOREGLOBAL},
    /*247 */ {7, "=", "STOREP_I64", 1, 1, &type_pointer, &type_int64, &type_int64, OPF_STOREPTR},
    /*248 */ {7, "=", "STOREF_I64", 0, 1, &type_entity, &type_field, &type_int64, OPF_STOREFIELD},
    /*249 */ {7, ".", "LOADF_I64", 3, 0, &type_entity, &type_field, &type_pointer, 0},
    /*250 */ {7, "=", "LOADA_I64", 1, 0, &type_int64, &type_integer, &type_int64, 0},
    /*251 */ {7, "=", "LOADP_I64", 1, 0, &type_pointer, &type_int64, &type_int64, OPF_LOADPTR},
    /*252 */ {7, "=", "CONV_UI64", 1, 0, &type_uint, &type_void, &type_int64, 0},
    /*253 */ {7, "=", "CONV_II64", 1, 0, &type_integer, &type_void, &type_int64, 0},
    /*254 */ {7, "=", "CONV_I64I", 1, 0, &type_int64, &type_void, &type_integer, 0},
    /*255 */ {7, "=", "CONV_FD", 1, 0, &type_float, &type_void, &type_double, 0},
    /*256 */ {7, "=", "CONV_DF", 1, 0, &type_double, &type_void, &type_float, 0},
    /*257 */ {7, "=", "CONV_I64F", 1, 0, &type_int64, &type_void, &type_float, 0},
    /*258 */ {7, "=", "CONV_FI64", 1, 0, &type_float, &type_void, &type_int64, 0},
    /*259 */ {7, "=", "CONV_I64D", 1, 0, &type_int64, &type_void, &type_double, 0},
    /*260 */ {7, "=", "CONV_DI64", 1, 0, &type_double, &type_void, &type_int64, 0},
    /*261 */ {7, "+", "ADD_D", 7, 0, &type_double, &type_double, &type_double, OPF_INFIX},
    /*262 */ {7, "-", "SUB_D", 7, 0, &type_double, &type_double, &type_double, OPF_INFIX},
    /*263 */ {7, "*", "MUL_D", 6, 0, &type_double, &type_double, &type_double, OPF_INFIX},
    /*264 */ {7, "/", "DIV_D", 6, 0, &type_double, &type_double, &type_double, OPF_INFIX},
    /*265 */ {7, "<=", "LE_D", 9, 0, &type_double, &type_double, &type_bint, OPF_INFIX},
    /*266 */ {7, "<", "LT_D", 9, 0, &type_double, &type_double, &type_bint, OPF_INFIX},
    /*267 */ {7, "==", "EQ_D", 10, 0, &type_double, &type_double, &type_bint, OPF_INFIX},
    /*268 */ {7, "!=", "NE_D", 10, 0, &type_double, &type_double, &type_bint, OPF_INFIX},
    /*269 */ {7, "<STOREP_I16>", "STOREP_I16", 1, 1, &type_pointer, &type_integer, &type_integer, OPF_STOREPTR},
    /*270 */ {7, "<LOADP_I16>", "LOADP_I16", 1, 0, &type_pointer, &type_integer, &type_integer, OPF_LOADPTR},
    /*271 */ {7, "<LOADP_U16>", "LOADP_U16", 1, 0, &type_pointer, &type_integer, &type_integer, OPF_LOADPTR},
    /*272 */ {7, "<LOADP_I8>", "LOADP_I8", 1, 0, &type_pointer, &type_integer, &type_integer, OPF_LOADPTR},
    /*273 */ {7, "<BITEXTEND_I>", "BITEXTEND_I", 0, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*274 */ {7, "<BITEXTEND_U>", "BITEXTEND_U", 0, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*275 */ {7, "<BITCOPY_I>", "BITCOPY_I", 0, 0, &type_integer, &type_integer, &type_integer, OPF_INFIX},
    /*276 */ {7, "=", "CONV_UF", 1, 0, &type_uint, &type_void, &type_float, 0},
    /*277 */ {7, "=", "CONV_FU", 1, 0, &type_float, &type_void, &type_uint, 0},
    /*278 */ {7, "=", "CONV_U64D", 1, 0, &type_uint64, &type_void, &type_double, 0},
    /*279 */ {7, "=", "CONV_DU64", 1, 0, &type_double, &type_void, &type_uint64, 0},
    /*280 */ {7, "=", "CONV_U64F", 1, 0, &type_uint64, &type_void, &type_float, 0},
    /*281 */ {7, "=", "CONV_FU64", 1, 0, &type_float, &type_void, &type_uint64, 0},
    /*282 */ {7, "<>", "OP_EMULATED", 0, 0, &type_float, &type_float, &type_float, 0},
    /*283 */ {7, "|=", "BITSET_I", 1, 2, &type_integer, &type_integer, &type_integer, 0},
    /*284 */ {7, "|=", "BITSETP_I", 1, 2, &type_pointer, &type_integer, &type_integer, 0},
    /*285 */ {7, "&~=", "BITCLR_I", 1, 2, &type_integer, &type_integer, &type_integer, 0},
    /*286 */ {7, "*=", "MULSTORE_I", 1, 2, &type_integer, &type_integer, &type_integer, 0},
    /*287 */ {7, "/=", "DIVSTORE_I", 1, 2, &type_integer, &type_integer, &type_integer, 0},
    /*288 */ {7, "+=", "ADDSTORE_I", 1, 2, &type_integer, &type_integer, &type_integer, 0},
    /*289 */ {7, "-=", "SUBSTORE_I", 1, 2, &type_integer, &type_integer, &type_integer, 0},
    /*290 */ {7, "*=", "MULSTOREP_I", 1, 2, &type_pointer, &type_integer, &type_integer, 0},
    /*291 */ {7, "/=", "DIVSTOREP_I", 1, 2, &type_pointer, &type_integer, &type_integer, 0},
    /*292 */ {7, "+=", "ADDSTOREP_I", 1, 2, &type_pointer, &type_integer, &type_integer, 0},
    /*293 */ {7, "-=", "SUBSTOREP_I", 1, 2, &type_pointer, &type_integer, &type_integer, 0},
    /*294 */ {7, "*=", "MULSTORE_IF", 1, 2, &type_integer, &type_float, &type_float, 0},
    /*295 */ {7, "*=", "MULSTOREP_IF", 1, 2, &type_intpointer, &type_float, &type_float, 0},
    /*296 */ {7, "/=", "DIVSTORE_IF", 1, 2, &type_integer, &type_float, &type_float, 0},
    /*297 */ {7, "/=", "DIVSTOREP_IF", 1, 2, &type_intpointer, &type_float, &type_float, 0},
    /*298 */ {7, "+=", "ADDSTORE_IF", 1, 2, &type_integer, &type_float, &type_float, 0},
    /*299 */ {7, "+=", "ADDSTOREP_IF", 1, 2, &type_intpointer, &type_float, &type_float, 0},
    /*300 */ {7, "-=", "SUBSTORE_IF", 1, 2, &type_integer, &type_float, &type_float, 0},
    /*301 */ {7, "-=", "SUBSTOREP_IF", 1, 2, &type_intpointer, &type_float, &type_float, 0},
    /*302 */ {7, "*=", "MULSTORE_FI", 1, 2, &type_float, &type_integer, &type_float, 0},
    /*303 */ {7, "*=", "MULSTOREP_FI", 1, 2, &type_floatpointer, &type_integer, &type_float, 0},
    /*304 */ {7, "/=", "DIVSTORE_FI", 1, 2, &type_float, &type_integer, &type_float, 0},
    /*305 */ {7, "/=", "DIVSTOREP_FI", 1, 2, &type_floatpointer, &type_integer, &type_float, 0},
    /*306 */ {7, "+=", "ADDSTORE_FI", 1, 2, &type_float, &type_integer, &type_float, 0},
    /*307 */ {7, "+=", "ADDSTOREP_FI", 1, 2, &type_floatpointer, &type_integer, &type_float, 0},
    /*308 */ {7, "-=", "SUBSTORE_FI", 1, 2, &type_float, &type_integer, &type_float, 0},
    /*309 */ {7, "-=", "SUBSTOREP_FI", 1, 2, &type_floatpointer, &type_integer, &type_float, 0},
    /*310 */ {7, "*=", "MULSTORE_VI", 1, 2, &type_vector, &type_integer, &type_vector, 0},
    /*311 */ {7, "*=", "MULSTOREP_VI", 1, 2, &type_pointer, &type_integer, &type_vector, 0},
    /*312 */ {7, "=", "LOADA_STRUCT", 1, 0, &type_float, &type_integer, &type_float, 0},
    /*313 */ {7, "=", "LOADP_P", 1, 0, &type_pointer, &type_integer, &type_pointer, 0},
    /*314 */ {7, "=", "STOREP_P", 1, 1, &type_pointer, &type_pointer, &type_pointer, 0},
    /*315 */ {7, "~", "BITNOT_F", 2, 0, &type_float, &type_void, &type_float, 0},
    /*316 */ {7, "~", "BITNOT_I", 2, 0, &type_integer, &type_void, &type_integer, 0},
    /*317 */ {7, "==", "EQ_P", 10, 0, &type_pointer, &type_pointer, &type_bfloat, 0},
    /*318 */ {7, "!=", "NE_P", 10, 0, &type_pointer, &type_pointer, &type_bfloat, 0},
    /*319 */ {7, "<=", "LE_P", 9, 0, &type_pointer, &type_pointer, &type_bfloat, 0},
    /*320 */ {7, ">=", "GE_P", 9, 0, &type_pointer, &type_pointer, &type_bfloat, 0},
    /*321 */ {7, "<", "LT_P", 9, 0, &type_pointer, &type_pointer, &type_bfloat, 0},
    /*322 */ {7, ">", "GT_P", 9, 0, &type_pointer, &type_pointer, &type_bfloat, 0},
    /*323 */ {7, "&=", "ANDSTORE_F", 1, 2, &type_float, &type_float, &type_float, 0},
    /*324 */ {7, "&~=", "BITCLR_F", 1, 0, &type_float, &type_float, &type_float, 0},
    /*325 */ {7, "&~=", "BITCLR_I", 1, 0, &type_integer, &type_integer, &type_integer, 0},
    /*326 */ {7, "&~=", "BITCLR_V", 1, 0, &type_vector, &type_vector, &type_vector, 0},
    /*327 */ {7, "+", "ADD_SI", 7, 0, &type_string, &type_integer, &type_string, 0},
    /*328 */ {7, "+", "ADD_IS", 7, 0, &type_integer, &type_string, &type_string, 0},
    /*329 */ {7, "+", "ADD_PF", 7, 0, &type_pointer, &type_float, &type_pointer, 0},
    /*330 */ {7, "+", "ADD_FP", 7, 0, &type_float, &type_pointer, &type_pointer, 0},
    /*331 */ {7, "+", "ADD_PI", 7, 0, &type_pointer, &type_integer, &type_pointer, 0},
    /*332 */ {7, "+", "ADD_IP", 7, 0, &type_integer, &type_pointer, &type_pointer, 0},
    /*333 */ {7, "+", "ADD_PU", 7, 0, &type_pointer, &type_uint, &type_pointer, 0},
    /*334 */ {7, "+", "ADD_UP", 7, 0, &type_uint, &type_pointer, &type_pointer, 0},
    /*335 */ {7, "-", "SUB_SI", 7, 0, &type_string, &type_integer, &type_string, 0},
    /*336 */ {7, "-", "SUB_PF", 7, 0, &type_pointer, &type_float, &type_pointer, 0},
    /*337 */ {7, "-", "SUB_PI", 7, 0, &type_pointer, &type_integer, &type_pointer, 0},
    /*338 */ {7, "-", "SUB_PU", 7, 0, &type_pointer, &type_uint, &type_pointer, 0},
    /*339 */ {7, "-", "SUB_PP", 7, 0, &type_pointer, &type_pointer, &type_integer, 0},
    /*340 */ {7, "%", "MOD_F", 6, 0, &type_float, &type_float, &type_float, 0},
    /*341 */ {7, "%", "MOD_I", 6, 0, &type_integer, &type_integer, &type_integer, 0},
    /*342 */ {7, "%", "MOD_FI", 6, 0, &type_float, &type_integer, &type_integer, 0},
    /*343 */ {7, "%", "MOD_IF", 6, 0, &type_integer, &type_float, &type_integer, 0},
    /*344 */ {7, "%", "MOD_V", 6, 0, &type_vector, &type_vector, &type_vector, 0},
    /*345 */ {7, "^", "BITXOR_F", 12, 0, &type_float, &type_float, &type_float, 0},
    /*346 */ {7, ">>", "RSHIFT_F", 8, 0, &type_float, &type_float, &type_float, 0},
    /*347 */ {7, "<<", "LSHIFT_F", 8, 0, &type_float, &type_float, &type_float, 0},
    /*348 */ {7, ">>", "RSHIFT_IF", 8, 0, &type_integer, &type_float, &type_integer, 0},
    /*349 */ {7, "<<", "LSHIFT_IF", 8, 0, &type_integer, &type_float, &type_integer, 0},
    /*350 */ {7, ">>", "RSHIFT_FI", 8, 0, &type_float, &type_integer, &type_integer, 0},
    /*351 */ {7, "<<", "LSHIFT_FI", 8, 0, &type_float, &type_integer, &type_integer, 0},
    /*352 */ {7, "&&", "AND_ANY", 14, 0, &type_variant, &type_variant, &type_bfloat, 0},
    /*353 */ {7, "||", "OR_ANY", 15, 0, &type_variant, &type_variant, &type_bfloat, 0},
    /*354 */ {7, "+", "ADD_EI", 7, 0, &type_entity, &type_integer, &type_entity, 0},
    /*355 */ {7, "+", "ADD_EF", 7, 0, &type_entity, &type_float, &type_entity, 0},
    /*356 */ {7, "-", "SUB_EI", 7, 0, &type_entity, &type_integer, &type_entity, 0},
    /*357 */ {7, "-", "SUB_EF", 7, 0, &type_entity, &type_float, &type_entity, 0},
    /*358 */ {7, "&", "BITAND_V", 11, 0, &type_vector, &type_vector, &type_vector, 0},
    /*359 */ {7, "|", "BITOR_V", 13, 0, &type_vector, &type_vector, &type_vector, 0},
    /*360 */ {7, "~", "BITNOT_V", 2, 0, &type_vector, &type_void, &type_vector, 0},
    /*361 */ {7, "^", "BITXOR_V", 12, 0, &type_vector, &type_vector, &type_vector, 0},
    /*362 */ {7, "*^", "POW_F", 6, 0, &type_float, &type_float, &type_float, 0},
    /*363 */ {7, "*^", "POW_I", 6, 0, &type_integer, &type_integer, &type_integer, 0},
    /*364 */ {7, "*^", "POW_FI", 6, 0, &type_float, &type_integer, &type_float, 0},
    /*365 */ {7, "*^", "POW_IF", 6, 0, &type_integer, &type_float, &type_float, 0},
    /*366 */ {7, "><", "CROSS_V", 6, 0, &type_vector, &type_vector, &type_vector, 0},
    /*367 */ {7, "==", "EQ_FLD", 10, 0, &type_field, &type_field, &type_bfloat, 0},
    /*368 */ {7, "!=", "NE_FLD", 10, 0, &type_field, &type_field, &type_bfloat, 0},
    /*369 */ {7, "<=>", "SPACESHIP_F", 10, 0, &type_float, &type_float, &type_float, 0},
    /*370 */ {7, "<=>", "SPACESHIP_S", 10, 0, &type_string, &type_string, &type_float, 0},
    /*371 */ {7, "+", "ADD_U", 7, 0, &type_uint, &type_uint, &type_uint, 0},
    /*372 */ {7, "-", "SUB_U", 7, 0, &type_uint, &type_uint, &type_uint, 0},
    /*373 */ {7, "*", "MUL_U", 6, 0, &type_uint, &type_uint, &type_uint, 0},
    /*374 */ {7, "%", "MOD_U", 6, 0, &type_uint, &type_uint, &type_uint, 0},
    /*375 */ {7, "&", "BITAND_U", 11, 0, &type_uint, &type_uint, &type_uint, 0},
    /*376 */ {7, "|", "BITOR_U", 13, 0, &type_uint, &type_uint, &type_uint, 0},
    /*377 */ {7, "^", "BITXOR_U", 12, 0, &type_uint, &type_uint, &type_uint, 0},
    /*378 */ {7, "~", "BITNOT_U", 2, 0, &type_uint, &type_void, &type_uint, 0},
    /*379 */ {7, "&~=", "BITCLR_U", 1, 0, &type_uint, &type_uint, &type_uint, 0},
    /*380 */ {7, "<<", "LSHIFT_U", 8, 0, &type_uint, &type_uint, &type_uint, 0},
    /*381 */ {7, ">=", "GE_U", 9, 0, &type_uint, &type_uint, &type_bint, 0},
    /*382 */ {7, ">", "GT_U", 9, 0, &type_uint, &type_uint, &type_bint, 0},
    /*383 */ {7, "==", "EQ_U", 10, 0, &type_uint, &type_uint, &type_bint, 0},
    /*384 */ {7, "!=", "NE_U", 10, 0, &type_uint, &type_uint, &type_bint, 0},
    /*385 */ {7, "~", "BITNOT_I64", 2, 0, &type_int64, &type_void, &type_int64, 0},
    /*386 */ {7, "&~=", "BITCLR_I64", 1, 0, &type_int64, &type_int64, &type_int64, 0},
    /*387 */ {7, ">=", "GE_I64", 9, 0, &type_int64, &type_int64, &type_bint, 0},
    /*388 */ {7, ">", "GT_I64", 9, 0, &type_int64, &type_int64, &type_bint, 0},
    /*389 */ {7, "+", "ADD_U64", 7, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*390 */ {7, "-", "SUB_U64", 7, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*391 */ {7, "*", "MUL_U64", 6, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*392 */ {7, "%", "MOD_U64", 6, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*393 */ {7, "&", "BITAND_U64", 11, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*394 */ {7, "|", "BITOR_U64", 13, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*395 */ {7, "^", "BITXOR_U64", 12, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*396 */ {7, "~", "BITNOT_U64", 2, 0, &type_uint64, &type_void, &type_uint64, 0},
    /*397 */ {7, "&~=", "BITCLR_U64", 1, 0, &type_uint64, &type_uint64, &type_uint64, 0},
    /*398 */ {7, "<<", "LSHIFT_U64I", 8, 0, &type_uint64, &type_integer, &type_uint64, 0},
    /*399 */ {7, ">=", "GE_U64", 9, 0, &type_uint64, &type_uint64, &type_bint, 0},
    /*400 */ {7, ">", "GT_U64", 9, 0, &type_uint64, &type_uint64, &type_bint, 0},
    /*401 */ {7, "==", "EQ_U64", 10, 0, &type_uint64, &type_uint64, &type_bint, 0},
    /*402 */ {7, "!=", "NE_U64", 10, 0, &type_uint64, &type_uint64, &type_bint, 0},
    /*403 */ {7, "&", "BITAND_D", 11, 0, &type_double, &type_double, &type_double, 0},
    /*404 */ {7, "|", "BITOR_D", 13, 0, &type_double, &type_double, &type_double, 0},
    /*405 */ {7, "^", "BITXOR_D", 12, 0, &type_double, &type_double, &type_double, 0},
    /*406 */ {7, "~", "BITNOT_D", 2, 0, &type_double, &type_void, &type_bint, 0},
    /*407 */ {7, "&~=", "BITCLR_D", 1, 0, &type_double, &type_double, &type_double, 0},
    /*408 */ {7, "<<", "LSHIFT_DI", 8, 0, &type_double, &type_integer, &type_double, 0},
    /*409 */ {7, ">>", "RSHIFT_DI", 8, 0, &type_double, &type_integer, &type_double, 0},
    /*410 */ {7, ">=", "GE_D", 9, 0, &type_double, &type_double, &type_bint, 0},
    /*411 */ {7, ">", "GT_D", 9, 0, &type_double, &type_double, &type_bint, 0},
    /*412 */ {7, "<WSTATE>", "WSTATE", 0, 0, &type_float, &type_float, &type_void, 0},
    /*413 */ {0, nullptr, "OPD_GOTO_FORSTART", 0, 0, nullptr, nullptr, nullptr, 0},
    /*414 */ {0, nullptr, "OPD_GOTO_WHILE1", 0, 0, nullptr, nullptr, nullptr, 0},
    /*415 */ {0, nullptr, "OPD_GOTO_BREAK", 0, 0, nullptr, nullptr, nullptr, 0},
    /*416 */ {0, nullptr, "OPD_GOTO_DEFAULT", 0, 0, nullptr, nullptr, nullptr, 0},
    /*417 */ {0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0},
};
// Row positions are the opcode numbers: the lists below reach a row as pr_opcodes[OP_name], and
// the two write predicates name rows by bare number. The check holds the count to 418 (rows 0 to
// 417) but can't see two rows that changed places, so a new row has to go in at the place its OP_
// constant gives it. Inserting one in the middle also shifts the row numbers written into
// OpAssignsToC and OpAssignsToB.
static_assert(sizeof(pr_opcodes) / sizeof(pr_opcodes[0]) == KETL_NUM_OPCODES, "418 rows");

// The compound assignments' rows, in the order the parser tries them.
#define R(name) &pr_opcodes[OP_##name]
// For +=. The entries are the rows of the plain + operator, not the ADDSTORE rows: all twenty
// additions of the table are here. The null at the end is the only mark of the length, so it has
// to stay last when a row is added. Place matters where several rows could take the same operands
// after a conversion: the rows with two operands of one type come first, then integer with float,
// then the pointer, string and entity offsets.
KETL_opcode *const opcodes_addstore[] = {
    R(ADD_F), R(ADD_V), R(ADD_I), R(ADD_U), R(ADD_I64), R(ADD_U64), R(ADD_D), R(ADD_FI), R(ADD_IF), R(ADD_SF),
    R(ADD_PI), R(ADD_IP), R(ADD_PU), R(ADD_UP), R(ADD_PF), R(ADD_FP), R(ADD_SI), R(ADD_IS), R(ADD_EI), R(ADD_EF),
    nullptr};
// For -=, with all seventeen subtractions of the table. Unlike the additions, the 64-bit and
// double rows stand at the end, behind the mixed and pointer ones. Two rows give a result of
// another type than their left operand: SUB_S takes two strings and gives a float, SUB_PP takes
// two pointers and gives an integer. SUB_PP stands before the rows that take a number off a
// pointer.
KETL_opcode *const opcodes_substore[] = {
    R(SUB_F), R(SUB_V), R(SUB_I), R(SUB_U), R(SUB_FI), R(SUB_IF), R(SUB_S), R(SUB_PP), R(SUB_PI), R(SUB_PU),
    R(SUB_PF), R(SUB_SI), R(SUB_EI), R(SUB_EF), R(SUB_I64), R(SUB_U64), R(SUB_D), nullptr};
// For |=. The float row BITOR comes first, then integer and unsigned; the two rows that mix
// integer and float, BITOR_IF and BITOR_FI, both give an integer. So a float on the left with an
// integer on the right fits BITOR_FI exactly, but its result is an integer and not the type of the
// left side.
KETL_opcode *const opcodes_orstore[] = {
    R(BITOR), R(BITOR_I), R(BITOR_U), R(BITOR_IF), R(BITOR_FI), R(BITOR_V), R(BITOR_I64), R(BITOR_U64), R(BITOR_D),
    nullptr};
// For &=. The types follow in the same order as in the list for |=: float, integer, unsigned, the
// two mixed rows, vector, 64-bit signed and unsigned, double. Keep the two lists alike, so that
// both operators choose the same kind of row for the same operands. As there, the mixed rows give
// an integer.
KETL_opcode *const opcodes_andstore[] = {
    R(BITAND), R(BITAND_I), R(BITAND_U), R(BITAND_IF), R(BITAND_FI), R(BITAND_V), R(BITAND_I64), R(BITAND_U64),
    R(BITAND_D), nullptr};
// For &~=. These rows take a value and the bits to clear and have no mixed types: both operands
// and the result share one type, so operands of two types fit none of them without a conversion.
// In the table they carry the text of the assignment itself, &~=, where the rows of the other
// lists carry the plain operator.
KETL_opcode *const opcodes_clearstore[] = {
    R(BITCLR_F), R(BITCLR_I), R(BITCLR_U), R(BITCLR_V), R(BITCLR_I64), R(BITCLR_U64), R(BITCLR_D), nullptr};
// For ^=, and the one list here that begins with the integer row instead of the float one, so
// integer is tried before float. The table has no row that mixes integer and float for this
// operator: the seven entries are all there are, and each has operands and result of a single
// type.
KETL_opcode *const opcodes_xorstore[] = {
    R(BITXOR_I), R(BITXOR_U), R(BITXOR_F), R(BITXOR_V), R(BITXOR_I64), R(BITXOR_U64), R(BITXOR_D), nullptr};
// For *=. Vectors make the order and the result types matter: MUL_V takes two vectors but gives a
// float (the dot product), while a vector scaled by a number keeps its type through MUL_VF or
// MUL_VI. MUL_FV and MUL_IV have the number on the left and give a vector. For example, a vector
// on the left and a float on the right fit MUL_VF, row 4: vector, float, vector.
KETL_opcode *const opcodes_mulstore[] = {
    R(MUL_F), R(MUL_V), R(MUL_FV), R(MUL_IV), R(MUL_VF), R(MUL_VI), R(MUL_I), R(MUL_U), R(MUL_FI), R(MUL_IF),
    R(MUL_I64), R(MUL_U64), R(MUL_D), nullptr};
KETL_opcode *const opcodes_shlstore[] = {
    R(LSHIFT_F), R(LSHIFT_I), R(LSHIFT_U), R(LSHIFT_IF), R(LSHIFT_FI), R(LSHIFT_I64I), R(LSHIFT_U64I), R(LSHIFT_DI),
    nullptr};
// For >>=, in the same type order as <<=. Signed and unsigned values need rows of their own
// because a right shift has to know whether the top bit is a sign. The count types differ a little
// from the left shifts: RSHIFT_U takes an integer count where LSHIFT_U takes an unsigned one, and
// RSHIFT_U64I takes an unsigned count where LSHIFT_U64I takes an integer.
KETL_opcode *const opcodes_shrstore[] = {
    R(RSHIFT_F), R(RSHIFT_I), R(RSHIFT_U), R(RSHIFT_IF), R(RSHIFT_FI), R(RSHIFT_I64I), R(RSHIFT_U64I), R(RSHIFT_DI),
    nullptr};
// For /=. The table divides a vector only by a float (DIV_VF); there is no row for a vector
// divided by an integer or by another vector, so an integer divisor needs a conversion to float
// first. Here the float by integer row stands before the integer by float one, the other way round
// from the bit operators and shifts. Both of those rows give a float.
KETL_opcode *const opcodes_divstore[] = {
    R(DIV_F), R(DIV_I), R(DIV_U), R(DIV_FI), R(DIV_IF), R(DIV_VF), R(DIV_I64), R(DIV_U64), R(DIV_D), nullptr};
// From here on the lists are for a destination reached through a pointer: a is the pointer, b the
// value, and each row does the sum and the store in one. The rows that mix integer and float name
// the type pointed to: ADDSTOREP_IF wants a pointer to integer with a float value, ADDSTOREP_FI a
// pointer to float with an integer value. The other three take a plain pointer, and their c column
// tells what lies behind it.
KETL_opcode *const opcodes_addstorep[] = {
    R(ADDSTOREP_F), R(ADDSTOREP_V), R(ADDSTOREP_I), R(ADDSTOREP_IF), R(ADDSTOREP_FI), nullptr};
// The same five kinds of operands in the same order as for the addition through a pointer. Only b
// and c tell the first three apart, since their a column is the plain pointer type in each: float,
// vector, integer.
KETL_opcode *const opcodes_substorep[] = {
    R(SUBSTOREP_F), R(SUBSTOREP_V), R(SUBSTOREP_I), R(SUBSTOREP_IF), R(SUBSTOREP_FI), nullptr};
// A single row: a float value whose bits are set in the float behind a pointer. The null is needed
// here too, since a walk over the list knows no other end.
KETL_opcode *const opcodes_orstorep[] = {R(BITSETSTOREP_F), nullptr};
// Row 91, the one row of the table that clears bits behind a pointer, with a float value. Its
// other &~= rows have the value itself in a and no pointer.
KETL_opcode *const opcodes_clearstorep[] = {R(BITCLRSTOREP_F), nullptr};
// The operand types alone do not always settle the row here. MULSTOREP_F and MULSTOREP_VF both
// take a plain pointer and a float; only c, float or vector, says what the pointer leads to. The
// same holds for MULSTOREP_I and MULSTOREP_VI with an integer value. Whoever chooses from this
// list has to look at the type pointed to, not just at a and b.
KETL_opcode *const opcodes_mulstorep[] = {
    R(MULSTOREP_F), R(MULSTOREP_VF), R(MULSTOREP_VI), R(MULSTOREP_I), R(MULSTOREP_IF), R(MULSTOREP_FI), nullptr};
// A single row, pointer and float value, with a float result, ended by null like the longer lists.
KETL_opcode *const opcodes_divstorep[] = {R(DIVSTOREP_F), nullptr};
// The empty list: its first entry is already the end mark. A walk over it finds no row and needs
// no test for a missing list. The row macro is dropped right after it, so the short name R does
// not reach the code below.
KETL_opcode *const opcodes_none[] = {nullptr};
#undef R

namespace {

// Whether a row lies in one of the closed ranges.
bool InRows(int row, std::initializer_list<std::pair<int, int>> ranges) {
    // Both ends count, so a single row is written as a pair of equal numbers, such as {152, 152}.
    // The ranges are tried one after another, so they need no order and may touch or overlap. With
    // {31, 42}, rows 31 and 42 match and rows 30 and 43 do not. Only numbers are compared and the
    // table is not read, so any int may be passed as the row.
    for (const auto &r : ranges)
        if (row >= r.first && row <= r.second) return true;
    // Reached when no range held the row, and at once for an empty set of ranges.
    return false;
}

// Precedence class of each priority value (index 0..15): QC order, C order.
const int qcpriority[16] = {0, 6, 0, 0, 6, 5, 3, 4, 3, 5, 5, 3, 3, 3, 7, 7};
// In C order the operand of the prefix operators (5) binds tighter than the
// multiplicative operators (6), as casts and unary minus do in C.
const int cpriority[16] = {0, 13, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

}  // namespace

// Every store (plain, through a pointer, into a field, compound) writes
// through b or a, not c; so do the switches, cases, the calls with
// parameters in b and c, and the statements without a result.
bool OpAssignsToC(int row) {
    // The number is checked before it is used as an index: -1 and 418 give false here instead of
    // reading outside the table. This has to stay the first test, as the next line already reads
    // the row.
    if (row < 0 || row >= KETL_NUM_OPCODES) return false;
    // A void c column means that there is nothing to write. This alone settles rows such as RETURN
    // (43), IF (49), the calls 51 to 59 and GOTO (61). A null c is not the same as void and passes
    // this test, which is why CASERANGE (104) and BOUNDCHECK (211), whose c is null, have to be
    // named in the ranges below.
    if (pr_opcodes[row].type_c == &type_void) return false;
    // The rows left here have a c type, but these ones do not write it. STORE_F (31) has float in
    // c and would pass as an assignment without the first range; MUL_F (1) is in no range and
    // gives true. In 106 to 112 c holds a parameter of the call. Row 213, PUSH, is left out
    // between its neighbours on purpose, since it does produce a pointer in c. A new row whose c
    // is typed but only read, or not used, needs an entry here.
    return !InRows(row, {{31, 42}, {66, 79}, {88, 91}, {98, 112}, {113, 115}, {127, 129}, {152, 152},
                         {177, 177}, {211, 212}, {214, 214}, {219, 223}, {246, 248}, {269, 269}, {314, 314}});
}

// The plain stores, pointer stores, compound stores and bit set/clear
// stores write their b operand; the entity-field stores write through the
// entity and field in a and b, which are only read.
bool OpAssignsToB(int row) {
    // No range check comes first, because the row is only compared and never used as an index: -1
    // or 418 simply gives false. The ranges run from the stores to globals over those through
    // pointers to the compound ones. Of 219 to 223 only 223, a pointer store, is listed, and of
    // 246 to 248 only 246 and 247, because the rest write fields. Each row here is also ruled out
    // by OpAssignsToC, so no row answers true to both; keep it so when adding a store.
    return InRows(row, {{31, 36}, {113, 115}, {152, 152}, {246, 246}, {37, 42}, {127, 129}, {177, 177},
                        {223, 223}, {247, 247}, {269, 269}, {314, 314}, {66, 79}, {88, 91}});
}

// Orders opcode rows by operator text (byte order), empty slots last.
int sort_opcodenames(KETL_opcode *const *a, KETL_opcode *const *b) {
    // The arguments are the addresses of two list slots, so each is followed once to reach the row
    // pointer, which may be null. An empty slot comes after a filled one, and two empty slots
    // count as equal. That equality is needed for a consistent order: if null came after null as
    // well, a sort could not rely on the answers.
    if (!*a) return *b ? 1 : 0;
    // Here a is known to be filled, so an empty b puts a first. Together with the line above this
    // moves the empty slots to the end of a list, and it keeps null pointers away from the
    // comparison of names.
    if (!*b) return -1;
    // Both rows need a name, as strcmp can't take null. The rebuild below keeps to that by
    // stopping at the first row without one. Byte order puts a text before any longer text that
    // starts with it: "<" comes before "<<", and that before "<=". Rows with the same text give 0,
    // which leaves their order to the sort.
    return strcmp((*a)->opname, (*b)->opname);
}

// Rebuilds priority_class and the per-class operator lists; rows of equal
// text stay in table order.
void KETL_PrioritiseOpcodes(void) {
    // The flag is read only here, so changing it has no effect on the lists until they are built
    // again. A lower class binds tighter. In QC order & has class 3 and == class 5, so a & b == c
    // groups as (a & b) == c; in C order they are 7 and 6, which gives a & (b == c). Likewise &&
    // and || share class 7 in QC order but are 10 and 11 in C order.
    const int *classes = flag_cpriority ? cpriority : qcpriority;
    // The entry behind the sixteen classes holds the highest class in use. It has to start from 0
    // on each rebuild: going from C order, where it is 13, to QC order would otherwise leave 13
    // standing, as the loop only ever raises it.
    priority_class[16] = 0;
    // Sixteen is the length of both class arrays and the range of priorities that the row loop
    // below lets through. A new priority value needs a place in both arrays, and the highest class
    // would have to move from entry 16.
    for (int i = 0; i < 16; i++) {
        // From here on a priority is turned into its class through this array, whichever order was
        // chosen. Priority 7, the additions, becomes class 4 in QC order and class 3 in C order.
        priority_class[i] = classes[i];
        // The highest class need not belong to the highest priority, so every value is looked at.
        // In QC order it is 7, from priorities 14 and 15; in C order it is 13, from priority 1,
        // the assignments.
        if (classes[i] > priority_class[16]) priority_class[16] = classes[i];
    }

    // Entries of an earlier build have to go first. The null behind the last row marks the end of
    // a list, and old rows would otherwise remain behind a shorter new one. Lists that the new
    // order does not fill would keep their old rows as well: classes 8 to 13 are used in C order
    // but not in QC order.
    memset(opcodeprioritized, 0, sizeof(opcodeprioritized));
    // Rows put into each class so far, which is also the next free slot of its list. Fourteen
    // counters cover the classes 0 to 13, and 13 is the highest value in either class array; a
    // higher class would need a longer array here and in the limit of the sort loop.
    int counts[14] = {0};
    // The table is walked in its own order, which the stable sort below relies on. The walk ends
    // at the first row without an opname, at the latest at row 417, whose texts are all null. A
    // nameless row placed further up would therefore hide every row behind it from the expression
    // parser's lists.
    for (int row = 0; row < KETL_NUM_OPCODES && pr_opcodes[row].opname; row++) {
        // The value from the table's priority column, such as 6 for multiplication or 10 for ==.
        // It is the same in both orders; only the class it is turned into changes.
        int pri = pr_opcodes[row].priority;
        // Guards the index on the next line. Only 0 to 15 are priorities: entry 16 exists but
        // holds the highest class, and reading it as a class would put a row into the wrong list.
        if (pri < 0 || pri > 15) continue;
        // Priorities 0, 2 and 3 have class 0 in both orders, so the internal rows in angle
        // brackets, the prefix operators and the field loads get no list. Each list takes at most
        // 127 of its 128 slots, and rows beyond that are left out without a message. The
        // assignments of priority 1 fill the longest list with 122 rows, which leaves room for
        // five more before the size has to grow.
        int c = priority_class[pri];
        // Each list keeps a null entry at its end.
        if (c > 0 && c <= priority_class[16] && counts[c] < 127)
            opcodeprioritized[c][counts[c]++] = &pr_opcodes[row];
    }

    // All 128 slots are sorted, empty ones included, which works because the comparison puts null
    // last and so keeps the end mark behind the rows. The sort brings rows of equal text together,
    // and being stable it keeps ADD_F (6) before ADD_V (7) and ADD_I (116), the order in which the
    // table has them. An unstable sort could change which row comes first for the same operands.
    // The limit of 14 keeps the loop inside the lists.
    for (int c = 0; c <= priority_class[16] && c < 14; c++)
        std::stable_sort(&opcodeprioritized[c][0], &opcodeprioritized[c][128],
                         [](KETL_opcode *x, KETL_opcode *y) { return sort_opcodenames(&x, &y) < 0; });
    // Raised last, when the lists are complete, and on every call, even if the order is the same
    // as before. A number noted before a rebuild no longer matches afterwards, so anything derived
    // from the lists can be recognised as out of date.
    opcodeprioritizedstamp++;
}
