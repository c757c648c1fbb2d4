// Every instruction handler, one per mnemonic, grouped by the source file
// that holds it. A handler runs with pc already past its instruction (CASE
// excepted) and changes the machine directly.
#pragma once

#include "cpu/machine_state.hpp"

namespace tabrun::ops {

// cpu/load_store.cpp: immediate loads, pointers, X and Y steps, transfers, exchanges.
void lii(MachineState&);
void lij(MachineState&);
void lia(MachineState&);
void lib(MachineState&);
void lip(MachineState&);
void liq(MachineState&);
void lp(MachineState&);
void lidp(MachineState&);
void lidl(MachineState&);
void ldp(MachineState&);
void ldq(MachineState&);
void ldr(MachineState&);
void stp(MachineState&);
void stq(MachineState&);
void str(MachineState&);
void clra(MachineState&);
void incp(MachineState&);
void decp(MachineState&);
void ix(MachineState&);
void dx(MachineState&);
void iy(MachineState&);
void dy(MachineState&);
void ixl(MachineState&);
void dxl(MachineState&);
void iys(MachineState&);
void dys(MachineState&);
void std_(MachineState&);
void ldd(MachineState&);
void mvdm(MachineState&);
void mvmd(MachineState&);
void ldm(MachineState&);
void read(MachineState&);
void readm(MachineState&);
void exab(MachineState&);
void exam(MachineState&);
void swp(MachineState&);

// cpu/arithmetic.cpp: additions, subtractions, increments and decrements.
void adia(MachineState&);
void sbia(MachineState&);
void adim(MachineState&);
void sbim(MachineState&);
void adm(MachineState&);
void sbm(MachineState&);
void adcm(MachineState&);
void sbcm(MachineState&);
void adb(MachineState&);
void sbb(MachineState&);
void inci(MachineState&);
void deci(MachineState&);
void incj(MachineState&);
void decj(MachineState&);
void inca(MachineState&);
void deca(MachineState&);
void incb(MachineState&);
void decb(MachineState&);
void inck(MachineState&);
void deck(MachineState&);
void incl(MachineState&);
void decl(MachineState&);
void incm(MachineState&);
void decm(MachineState&);
void incn(MachineState&);
void decn(MachineState&);

// cpu/logic.cpp: AND, OR, tests, compares, flag instructions, rotations.
void ania(MachineState&);
void oria(MachineState&);
void anim(MachineState&);
void orim(MachineState&);
void anma(MachineState&);
void orma(MachineState&);
void anid(MachineState&);
void orid(MachineState&);
void tsia(MachineState&);
void tsim(MachineState&);
void tsma(MachineState&);
void tsid(MachineState&);
void cpia(MachineState&);
void cpim(MachineState&);
void cpma(MachineState&);
void sz(MachineState&);
void sc(MachineState&);
void rc(MachineState&);
void rz(MachineState&);
void sr(MachineState&);
void sl(MachineState&);

// cpu/block.cpp: block transfers, fills and DATA.
void mvw(MachineState&);
void exw(MachineState&);
void mvb(MachineState&);
void exb(MachineState&);
void mvwd(MachineState&);
void exwd(MachineState&);
void mvbd(MachineState&);
void exbd(MachineState&);
void film(MachineState&);
void fild(MachineState&);
void data(MachineState&);

// cpu/inert.cpp: instructions that do nothing beyond the advance of pc.
void adn(MachineState&);
void sbn(MachineState&);
void adw(MachineState&);
void sbw(MachineState&);
void srw(MachineState&);
void slw(MachineState&);
void nop(MachineState&);
void wait(MachineState&);
void ipxl(MachineState&);
void ipxh(MachineState&);
void nopt(MachineState&);
void write(MachineState&);

// cpu/jump.cpp: relative and absolute jumps, CASE.
void jrnzp(MachineState&);
void jrnzm(MachineState&);
void jrncp(MachineState&);
void jrncm(MachineState&);
void jrp(MachineState&);
void jrm(MachineState&);
void jrzp(MachineState&);
void jrzm(MachineState&);
void jrcp(MachineState&);
void jrcm(MachineState&);
void jpnz(MachineState&);
void jpnc(MachineState&);
void jpz(MachineState&);
void jpc(MachineState&);
void jp(MachineState&);
void case_(MachineState&);

// cpu/call_stack.cpp: calls, return, push and pop, LOOP, REAVE and SET.
void call(MachineState&);
void cal(MachineState&);
void ret(MachineState&);
void push(MachineState&);
void pop(MachineState&);
void reave(MachineState&);
void loop(MachineState&);
void set(MachineState&);

// host/console_ports.cpp: console, power and test ports.
void ina(MachineState&);
void outa(MachineState&);
void outc(MachineState&);
void outf(MachineState&);
void test(MachineState&);

// host/service_ports.cpp: the host service channel.
void outb(MachineState&);
void inb(MachineState&);

// cpu/undefined.cpp: every undefined opcode.
void err(MachineState&);

}  // namespace tabrun::ops
