/* Where RC4's loops change path: the lengths from which each set of loops runs over S widened to */
/* 32-bit entries, the sizes of their groups and how far ahead the long-run loops load S[i]. The */
/* loops (C++ and assembly), their glue and the tests that must reach every path all read these, so */
/* a loop changed here moves its tests' boundary cases with it. Plain macros, since the assembly */
/* includes this file too. */
#ifndef PLUGIN_RC4_LOOP_BOUNDS_H
#define PLUGIN_RC4_LOOP_BOUNDS_H

/* The portable loops (rc4_loops.h) and the short runs of every loop: single steps until i is a */
/* multiple of this, then whole groups. */
#define RC4_SHORT_GROUP 8
/* The long-run loops of both assemblies: groups of this many bytes, from an i that is a multiple of it. */
#define RC4_WIDE_GROUP 16

/* Runs of this many bytes or more take the widened table. docs/performance.md has the measurements */
/* behind each: widening S and narrowing it back costs about what the wide loop saves over a few */
/* hundred bytes in C++ and rc4_x86.S, and about a hundred bytes for rc4_x64.S. */
#define RC4_WIDE_FROM_PORTABLE 512
#define RC4_WIDE_FROM_X86 512
#define RC4_WIDE_FROM_X64 128

/* How far ahead of step i the long-run loops load S[i + d]: d = 1 up to this. */
#define RC4_LOOKAHEAD_X86 2
#define RC4_LOOKAHEAD_X64 3

#endif
