// Sessions on the small fixtures, one per family of commands, each command
// line run through the session in process as tabdbg runs it: the whole
// standard output and the error lines compared.
#include "tabdbg/session.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.hpp"
#include "process.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/version.hpp"

namespace tabdbg_test {
namespace {

// The same text and newline that run() writes first, so loaded() can put it before each expected
// output.
const std::string banner = std::string(tabrun::banner) + "\n";

// The program prog.hex loaded from a temporary directory as "-h prog.hex"
// loads it, and every line of `commands` run, errors or not, up to "quit".
struct Session {
    TempDir dir;
    bool confined = true;  // the program's files beneath `dir`, as under --root
    // Plays the part of the debugger's main program: it writes the program file, loads it, feeds
    // the command lines to a session one by one and returns both output texts with the exit
    // status. `input` is what the debugged program reads from its console; it is separate from
    // `commands`, so the program cannot eat command lines.
    Result run(const std::string& program, const std::string& commands,
               std::uint64_t max_steps = tabrun::no_step_limit, const std::string& input = "") {
        // Overwrites the prog.hex of an earlier run on the same object. The name matters, since
        // the load line and every source line in the expected texts contain it.
        dir.write("prog.hex", program);
        Result r;
        {
            // The outputs refer to r.out and r.err, and the machine and session refer to the
            // outputs. The inner block destroys them all, in reverse order, before r is returned.
            tabrun::StringOutput out(r.out);
            tabrun::StringOutput err(r.err);
            tabrun::StringInput in(input);
            tabrun::Machine machine(out, in);
            // Either way a relative name such as prog.hex is looked up from `dir`. The confined
            // form takes only files beneath it, while the other also lets a test name an absolute
            // path such as /dev/full.
            const std::optional<tabrun::FileAccess> files =
                confined ? tabrun::FileAccess::beneath(dir.path().string())
                         : tabrun::FileAccess().relative_to(dir.path().string());
            machine.set_file_access(*files);
            // The banner has to go out before the program is loaded, because the load prints its
            // own "load 'prog.hex'" line and loaded() expects the two in this order.
            out.write(tabrun::banner);
            out.put('\n');
            // apply_command_line gives back an error or nothing, so a false result means the
            // program was loaded.
            EXPECT_FALSE(tabrun::apply_command_line(machine, {"-h", "prog.hex"}));
            tabdbg::Session session(machine, out, err, max_steps);
            // What "run" and "start" call to load the program afresh. It returns the error
            // message, or nothing on success. Breakpoints belong to the session and not to the
            // machine, so resetting the machine leaves them in place.
            session.set_reload([&]() -> std::optional<std::string> {
                machine.reset();
                tabrun::CommandLineOptions again;
                // Keeps the reload quiet: without it a second "load 'prog.hex'" line would appear
                // in the output at every "run", where the expected texts have none.
                again.load_lines = false;
                if (auto error = tabrun::apply_command_line(machine, {"-h", "prog.hex"}, again)) {
                    return error->stop.message;
                }
                return std::nullopt;
            });
            std::istringstream lines(commands);
            for (std::string line; std::getline(lines, line);) {
                // execute() returns false when the session is to end, as on "quit"; an error in a
                // command does not stop the loop. Lines after "quit" are not run, which
                // QuitEndsWithTheProgramsStatus relies on.
                if (!session.execute(line)) break;
            }
            r.status = session.exit_status();
        }
        return r;
    }
};

// Expected texts are compared whole, so each must begin with what run() prints before the first
// command: the banner and the load line.
std::string loaded(const std::string& rest) {
    return banner + std::string("load 'prog.hex'\n") + rest;
}

TEST(Session, BreakpointsWithHitCounts) {
    Session s;
    // A is 30 after the first instruction, and outer calls inner twice, so the two stops at inner
    // show a:30 and a:31. The duplicate "b inner" is refused without using up a number, which is
    // why 2002 becomes breakpoint 2. The second listing, made after one stop at inner and the
    // deletion of 2, shows a single row with one hit.
    const Result r = s.run(calls_hex,
                           "b inner\nb inner\nb 2002\ninfo breakpoints\nc\nc\n"
                           "delete 2\ndelete 7\ninfo b\nc\nc\nquit\n");
    EXPECT_EQ(r.out, loaded(R"(breakpoint 1 at inner (1000)
breakpoint 2 at start+2 (2002)
Num  Type        Enb Where                          Hits
1    breakpoint  y   inner (1000)                   0
2    breakpoint  y   start+2 (2002)                 0
breakpoint 2 at start+2
prog.hex:5  78 *outer      ; CALL outer
2002: 78 200f   (3) p:00 q:00 r:00 dp:0000 f:00 CALL
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:00 r:fc dp:0000 f:00 INCA
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
Num  Type        Enb Where                          Hits
1    breakpoint  y   inner (1000)                   1
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fc dp:0000 f:00 INCA
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
2
PowerOff..exit
power-off: the program ended with status 0
prog.hex:8  12 5F 02 08 DB DF
200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    // Error lines go to their own stream, so the refused duplicate and the unknown number 7 leave
    // no mark in the standard output above.
    EXPECT_EQ(r.err, "breakpoint 1 is already at inner\nno breakpoint or watch number 7\n");
    EXPECT_EQ(r.status, 0);
}

// step, next over CALL and CAL, until, finish out of nested calls.
TEST(Session, SteppingNextFinishUntil) {
    Session s;
    // "set pc start" moves only PC: R stays at fe from the unfinished call of outer. The program
    // then calls outer and inner again on top of it, two bytes each, so the stops at inner show
    // r:fa where a fresh run shows r:fc. "until after" ends early because the breakpoint at inner
    // comes first. The two finishes climb fa to fc to fe.
    const Result r = s.run(calls_hex,
                           "step\nstep 2\nnext\nn\nb inner\nset pc start\nuntil after\nc\n"
                           "finish\nfinish\n");
    EXPECT_EQ(r.out, loaded(R"(step done
prog.hex:5  78 *outer      ; CALL outer
2002: 78 200f   (3) p:00 q:00 r:00 dp:0000 f:00 CALL
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
step done
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:00 r:fc dp:0000 f:00 INCA
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
step done
prog.hex:16  37
1001: 37        (1) p:00 q:02 r:fc dp:0000 f:00 RET
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
step done
prog.hex:11  F0 00          ; CAL inner
2012: f0 00     (2) p:00 q:02 r:fe dp:0000 f:00 CAL
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
breakpoint 1 at inner (1000)
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fa dp:0000 f:00 INCA
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fa dp:0000 f:00 INCA
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
returned to outer+5
prog.hex:12  37
2014: 37        (1) p:00 q:02 r:fc dp:0000 f:00 RET
a:32 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
returned to after
prog.hex:7  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
2005: 12 5c     (2) p:00 q:02 r:fe dp:0000 f:00 LIP
a:32 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);  // the program has not ended
}

TEST(Session, NextRunsWholeCallsAndFinishReturnsFromTheCurrentOne) {
    Session s;
    // next over the CALL of outer, which calls inner twice; then from inside
    // inner, finish comes back to outer, and finish again to start's level.
    const Result r = s.run(calls_hex, "s\nn\nset pc start\nb inner\nc\nfinish\ndelete\nfinish\n");
    EXPECT_EQ(r.out, loaded(R"(step done
prog.hex:5  78 *outer      ; CALL outer
2002: 78 200f   (3) p:00 q:00 r:00 dp:0000 f:00 CALL
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
step done
prog.hex:7  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
2005: 12 5c     (2) p:00 q:02 r:00 dp:0000 f:00 LIP
a:32 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
breakpoint 1 at inner (1000)
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fc dp:0000 f:00 INCA
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
returned to outer+3
prog.hex:11  F0 00          ; CAL inner
2012: f0 00     (2) p:00 q:02 r:fe dp:0000 f:00 CAL
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
returned to after
prog.hex:7  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
2005: 12 5c     (2) p:00 q:02 r:00 dp:0000 f:00 LIP
a:32 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    EXPECT_EQ(r.err, "");
}

// Conditions, ignore counts, tbreak, commands with silent, printf and
// continue, dprintf, and disable: which hits stop and what each prints. The
// ignore count set at the last hit is used up by the first hit of the run
// after it.
TEST(Session, ConditionsIgnoreCountsCommandsAndDprintf) {
    Session s;
    // Numbers in expressions are hex, so the condition holds at the second call of inner, where A
    // is 31; the crossing with A at 30 is not counted as a hit. The temporary breakpoint 2 is gone
    // from the list after its one stop, yet its number is not reused: the dprintf gets 3. Its %d
    // prints the 30 in A as 48. In the run after that, the ignore count swallows the crossing at
    // a:30, so the command list prints "a=31 " only, and the program's own "2" follows on the same
    // line.
    const Result r = s.run(calls_hex,
                           "b inner if $a == 31\nc\ntbreak after\nc\ninfo b\nrun\n"
                           "condition 1\nignore 1 1\nc\nc\n"
                           "commands 1\nsilent\nprintf \"a=%02x \", $a\ncontinue\nend\n"
                           "dprintf outer,\"outer %d\\n\",$a\nrun\n"
                           "disable 1 3\nrun\n");
    EXPECT_EQ(r.out, loaded(R"(breakpoint 1 at inner (1000)
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fc dp:0000 f:00 INCA
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
temporary breakpoint 2 at after (2005)
temporary breakpoint 2 at after
prog.hex:7  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
2005: 12 5c     (2) p:00 q:02 r:00 dp:0000 f:00 LIP
a:32 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
Num  Type        Enb Where                          Hits
1    breakpoint  y   inner (1000)                   1
        stop only if $a == 31
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fc dp:0000 f:00 INCA
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
1 is now unconditional
will ignore the next 1 crossings of 1
2
PowerOff..exit
power-off: the program ended with status 0
prog.hex:8  12 5F 02 08 DB DF
200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
dprintf 3 at outer (200f)
outer 48
a=31 2
PowerOff..exit
power-off: the program ended with status 0
prog.hex:8  12 5F 02 08 DB DF
200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
2
PowerOff..exit
power-off: the program ended with status 0
prog.hex:8  12 5F 02 08 DB DF
200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    // Comes from the second of the two "c" after "ignore": the first already ran the program to
    // its end.
    EXPECT_EQ(r.err, "the program has ended (status 0)\n");
}

// A watch on a register with a condition over $old and $new, and two
// watches that one instruction (EXAM) changes together.
TEST(Session, WatchesOnRegistersWithConditions) {
    Session s;
    // A goes 00, 30, 31, 32, and the condition lets only the last change stop. EXAM then swaps A
    // with the byte at 5c, so A falls to 00 while iram 5c rises to 32. Both watched places change,
    // but $new is 00 for watch 1, so watch 2 alone is reported. The third "c" meets no further
    // matching change and runs to the power-off.
    const Result r =
        s.run(calls_hex, "watch $a if $new == 32\nwatch iram 5c\nc\nc\nc\nwatch $pc\n");
    EXPECT_EQ(r.out, loaded(R"(watch 1: $a
watch 2: iram 5c
watch 1: $a
changed by 1000: 42           INCA
prog.hex:15  42             ; INCA
old: 31
new: 32
prog.hex:16  37
1001: 37        (1) p:00 q:02 r:fc dp:0000 f:00 RET
a:32 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
watch 2: iram 5c
changed by 2007: db           EXAM
prog.hex:7  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
old: 00
new: 32
prog.hex:7  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
2008: 5d        (1) p:5c q:02 r:00 dp:0000 f:00 OUTA
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
2
PowerOff..exit
power-off: the program ended with status 0
prog.hex:8  12 5F 02 08 DB DF
200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    // The registers accepted by a watch are those that live in internal RAM, as A does at index
    // 02; PC does not, so it is refused and the session goes on.
    EXPECT_EQ(r.err, "$pc cannot be watched: it is not in internal RAM\n");
}

// bt through CALL and CAL; finish stops when its frame's return address
// has left the stack, also by POPs; at the outermost level it runs nothing.
TEST(Session, BacktraceAndFinishByTheFrame) {
    Session s;
    // The frames show return addresses, not the addresses of the calls. Inside the first call of
    // inner, frame 1 is outer+3 (2012), the instruction after the three-byte CALL at 200f. In the
    // second it is outer+5 (2014), after the two-byte CAL at 2012.
    Result r = s.run(calls_hex, "bt\nfinish\nb inner\nc\nbt\nc\nbt\n");
    EXPECT_EQ(r.out, loaded(R"(#0  2000 in start at prog.hex:4
breakpoint 1 at inner (1000)
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:00 r:fc dp:0000 f:00 INCA
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
#0  1000 in inner at prog.hex:15
#1  2012 in outer+3 at prog.hex:11
#2  2005 in after at prog.hex:7
breakpoint 1 at inner
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:02 r:fc dp:0000 f:00 INCA
a:31 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
#0  1000 in inner at prog.hex:15
#1  2014 in outer+5 at prog.hex:12
#2  2005 in after at prog.hex:7
)"));
    // The refused "finish" leaves the program at start: the output goes straight from the first
    // backtrace to the new breakpoint, and A is still 30 at the stop in inner.
    EXPECT_EQ(r.err,
              "\"finish\" has no frame to return to: the program is at its outermost level\n");
    // A new machine and a new session with another program; nothing of the first run is carried
    // over but the directory. Only the stop is searched for here, not the whole output.
    r = s.run(drop_hex, "b drop\nc\nfinish\n");
    EXPECT_NE(r.out.find("returned to after\nprog.hex:6  12 5F 02 08 DB DF\n2003: 12 5f"),
              std::string::npos)
        << r.out;
}

// run and start load the program again and keep the breakpoints; the
// second run prints what the first printed.
TEST(Session, RunAndStartKeepBreakpointsAndGiveTheSameOutput) {
    Session s;
    // The hit count adds up over reloads: one stop at outer in each of the two runs gives 2 in the
    // last listing. "start" stops at the entry point with nothing executed, so A is 00 there and
    // the breakpoint is not crossed a third time.
    const Result r = s.run(calls_hex, "b outer\nc\nc\nrun\nc\nstart\ninfo b\n");
    // The stop at outer, kept once and used for both runs, so any state that leaked from the first
    // run into the second would show as a difference.
    const std::string first =
        "breakpoint 1 at outer\n"
        "prog.hex:10  78 *inner      ; CALL inner\n"
        "200f: 78 1000   (3) p:00 q:00 r:fe dp:0000 f:00 CALL\n"
        "a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0\n";
    // The "2" is the program's own output, character 32, which is what A holds after two
    // increments from 30. At the power-off A is 00 because EXAM has swapped it with the byte at
    // 5f.
    const std::string end =
        "2\nPowerOff..exit\npower-off: the program ended with status 0\n"
        "prog.hex:8  12 5F 02 08 DB DF\n"
        "200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC\n"
        "a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0\n";
    EXPECT_EQ(r.out, loaded("breakpoint 1 at outer (200f)\n" + first + end + first + end +
                            "started at start\n"
                            "prog.hex:4  02 30          ; LIA '0'\n"
                            "2000: 02 30     (2) p:00 q:00 r:00 dp:0000 f:00 LIA\n"
                            "a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0\n"
                            "Num  Type        Enb Where                          Hits\n"
                            "1    breakpoint  y   outer (200f)                   2\n"));
}

// print's formats, x/NFU, display, set var and set $reg.
TEST(Session, PrintExamineDisplayAndSet) {
    Session s;
    // Values are hex throughout: $a + 1 is 42, shown by /c as 66 'B'. word[3002] = 1234 stores 12
    // at 3002 and 34 at 3003, high byte first, so the halfwords read 4200 and 1234, or 16896 and
    // 4660 in decimal. x/s ends at the 00 in 3001. A display prints once when it is made and again
    // after each stop; the second step's LDD loads 42 from 3000 into A, and by then display 1 is
    // gone.
    const Result r = s.run(counter_hex,
                           "set $a = 41\nset var mem[3000] = $a + 1\nset var word[3002] = 1234\n"
                           "p $a\np/d $a\np/c mem[3000]\np/t 5\np/x -1\np word[3002] == 1234\n"
                           "x/4xb 3000\nx/2xh 3000\nx/2dh 3000\nx/2i start\nx/s 3000\n"
                           "display/x $a\ndisplay/i $pc\nstep\ninfo display\nundisplay 1\nstep\n"
                           "set var 3 = 4\np/q 1\n");
    EXPECT_EQ(r.out, loaded(R"($a = 0x41
$a = 65
mem[3000] = 66 'B'
5 = 101
-1 = 0xffffffffffffffff
word[3002] == 1234 = 0x1
3000:	0x42	0x00	0x12	0x34
3000:	0x4200	0x1234
3000:	16896	4660
=> 2000: 10 30 00     LIDP  3000
   2003: 57           LDD
3000: "B"
1: $a = 0x41
2: x/i $pc
=> 2000: 10 30 00     LIDP  3000
step done
prog.hex:6  57             ; LDD        A = memory[3000]
2003: 57        (1) p:00 q:00 r:00 dp:3000 f:00 LDD
a:41 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
1: $a = 0x41
2: x/i $pc
=> 2003: 57           LDD
1: /x $a
2: /i $pc
step done
prog.hex:7  42             ; INCA
2004: 42        (1) p:00 q:00 r:00 dp:3000 f:00 INCA
a:42 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
2: x/i $pc
=> 2004: 42           INCA
)"));
    // The place is everything before the "=", trailing blank included, hence "3 " in the message.
    // The list of valid places and the list of format letters are part of the compared text.
    EXPECT_EQ(
        r.err,
        R"("3 " is no place to store into: a register, a flag, mem[], iram[], word[] or wordl[]
bad format /q (x d u o t c)
)");
}

TEST(Session, WatchesOnMemoryAndInternalRam) {
    Session s;
    // "iram a" names register A, which sits at index 02. The first LDD loads 00 over 00 and the
    // later one 01 over 01, neither of which is a change, so the stops come at INCA and STD. Once
    // watch 1 is deleted, the next stop is INCA taking A from 01 to 02. The four refused watches
    // each break one rule on length or range and add no row to the final list.
    const Result r = s.run(counter_hex,
                           "watch 3000\nwatch iram a\nc\nc\ndelete 1\nwatch 3000 0\n"
                           "watch ffff 2\nwatch iram 100\nwatch iram ff 2\nc\ninfo b\n");
    EXPECT_EQ(r.out, loaded(R"(watch 1: memory 3000
watch 2: iram 02
watch 2: iram 02
changed by 2004: 42           INCA
prog.hex:7  42             ; INCA
old: 00
new: 01
prog.hex:8  52             ; STD        memory[3000] = A
2005: 52        (1) p:00 q:02 r:00 dp:3000 f:00 STD
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
watch 1: memory 3000
changed by 2005: 52           STD
prog.hex:8  52             ; STD        memory[3000] = A
old: 00
new: 01
prog.hex:9  67 03          ; CPIA 03
2006: 67 03     (2) p:00 q:02 r:00 dp:3000 f:00 CPIA
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
watch 2: iram 02
changed by 2004: 42           INCA
prog.hex:7  42             ; INCA
old: 01
new: 02
prog.hex:8  52             ; STD        memory[3000] = A
2005: 52        (1) p:00 q:02 r:00 dp:3000 f:00 STD
a:02 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
Num  Type        Enb Where                          Hits
2    watch       y   iram 02                        2
)"));
    EXPECT_EQ(r.err, R"(bad length "0" (a decimal count)
the range runs past the end of memory (ffff)
bad internal RAM index "100"
the range runs past the end of internal RAM (ff)
)");
}

// rwatch and awatch: an awatch stops at a store of the value already there,
// an rwatch where its condition over the byte read holds, an rwatch on a
// register at the instruction that reads it, each showing the value read.
TEST(Session, ReadAndAccessWatches) {
    Session s;
    // The first LDD reads 00 from 3000, so the condition of watch 2 fails, but it also stores 00
    // into A, which awatch 1 reports although the value is the same. With that watch deleted, the
    // LDD of the third pass reads 02 and stops. The rwatch on $a shows 02, the value INCA read,
    // while the state line below already has a:03. Reads whose condition failed are not counted as
    // hits.
    const Result r = s.run(counter_hex,
                           "awatch iram a\nrwatch 3000 if $new == 2\nc\ndelete 1\nc\n"
                           "rwatch $a\nc\ninfo b\n");
    EXPECT_EQ(r.out, loaded(R"(awatch 1: iram 02
rwatch 2: memory 3000
awatch 1: iram 02
written by 2003: 57           LDD
prog.hex:6  57             ; LDD        A = memory[3000]
old: 00
new: 00
prog.hex:7  42             ; INCA
2004: 42        (1) p:00 q:00 r:00 dp:3000 f:00 INCA
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
rwatch 2: memory 3000
read by 2003: 57           LDD
prog.hex:6  57             ; LDD        A = memory[3000]
value: 02
prog.hex:7  42             ; INCA
2004: 42        (1) p:00 q:02 r:00 dp:3000 f:10 INCA
a:02 b:00 x:0000 y:0000 i:00 j:00 c:1 z:0
rwatch 3: $a
rwatch 3: $a
read by 2004: 42           INCA
prog.hex:7  42             ; INCA
value: 02
prog.hex:8  52             ; STD        memory[3000] = A
2005: 52        (1) p:00 q:02 r:00 dp:3000 f:00 STD
a:03 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
Num  Type        Enb Where                          Hits
2    rwatch      y   memory 3000                    1
        stop only if $new == 2
3    rwatch      y   $a                             1
)"));
    EXPECT_EQ(r.err, "");
}

// The bytes next to a watched range may change without a stop, at either
// end of memory too: here the taken JRNZM stores 03 at iram ff, next to fe.
TEST(Session, AWatchSeesOnlyItsOwnBytes) {
    Session s;
    // The program stores to 3000, which lies between the first two watches: 2fff is the byte
    // before it and 3001-3007 the seven after it. An off-by-one at either end of a range would
    // stop the run before the power-off.
    const Result r = s.run(counter_hex, "watch 2fff\nwatch 3001 7\nwatch ffff\nwatch iram fe\nc\n");
    EXPECT_EQ(r.out, loaded(R"(watch 1: memory 2fff
watch 2: memory 3001-3007
watch 3: memory ffff
watch 4: iram fe
PowerOff..exit
power-off: the program ended with status 0
prog.hex:11  12 5F 02 08 DB DF
200f: df        (1) p:5f q:02 r:00 dp:3000 f:01 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:1
)"));
}

TEST(Session, AWatchOfSixteenBytesShowsOldAndNew) {
    Session s;
    // The address is hex but the length is decimal: 16 bytes from 2ff8 end at 3007. The stored 01
    // at 3000 is therefore the ninth byte of the row, at offset 8.
    const Result r = s.run(counter_hex, "watch 2ff8 16\nc\n");
    EXPECT_EQ(r.out, loaded(R"(watch 1: memory 2ff8-3007
watch 1: memory 2ff8-3007
changed by 2005: 52           STD
prog.hex:8  52             ; STD        memory[3000] = A
old: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
new: 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00
prog.hex:9  67 03          ; CPIA 03
2006: 67 03     (2) p:00 q:02 r:00 dp:3000 f:00 CPIA
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
}

TEST(Session, RegistersMemoryAndLabelsSetAndShown) {
    Session s;
    // Both "set a 41" and "set b=ff" are accepted, and a 16-bit register takes a label or a label
    // with an offset: after+1 is 2006. C and Z set together show as f:11. "x start 20" counts in
    // decimal, so it gives one full row of 16 bytes and one of 4. The second register listing,
    // after the bad commands, must equal the first.
    const Result r = s.run(calls_hex,
                           "set a 41\nset b=ff\nset x 1234\nset y inner\nset p 0c\nset q 1\n"
                           "set r 5b\nset dp after+1\nset c 1\nset z 1\nset pc outer\n"
                           "set mem 3000 48 69 00 ff\nset iram portc 08\ninfo registers\n"
                           "x 3000 4\nx start 20\nset a 100\nset c 2\nset w 1\n"
                           "set mem 3000 1 2 zz\nset pc lop\nregs\nlabels\n");
    EXPECT_EQ(r.out, loaded(R"(A=41 B=ff I=00 J=00 K=00 L=00 M=00 N=00 X=1234 Y=1000
P=0c Q=01 R=5b DP=2006 PC=200f (outer) C=1 Z=1
200f: 78 1000   (3) p:0c q:01 r:5b dp:2006 f:11 CALL
3000: 48 69 00 ff                                      Hi..
2000 <start>: 02 30 78 20 0f 12 5c db 5d 12 5f 02 08 db df 78  .0x ..\.]._....x
2010 <outer+1>: 10 00 f0 00                                      ....
A=41 B=ff I=00 J=00 K=00 L=00 M=00 N=00 X=1234 Y=1000
P=0c Q=01 R=5b DP=2006 PC=200f (outer) C=1 Z=1
200f: 78 1000   (3) p:0c q:01 r:5b dp:2006 f:11 CALL
1000 inner
2000 start
2005 after
200f outer
)"));
    // One line for each of the five bad commands, in their order: a byte above ff, a flag above 1,
    // an unknown register, a byte that is not hex and an unknown label.
    EXPECT_EQ(r.err, R"(bad byte "100" (hex, 00 to ff)
a flag is 0 or 1, not "2"
no register "w"; registers: A B I J K L M N X Y P Q R DP PC, flags C Z, or mem, iram
bad byte "zz" (hex, 00 to ff)
no label "lop"
)");
}

TEST(Session, InternalRamWithRegisterNames) {
    Session s;
    // Internal RAM wraps: two bytes stored from index ff go to ff and then 00.
    const Result r = s.run(calls_hex, "set a 41\nset iram portc 08\nset iram ff 1 2\niram\n");
    std::istringstream lines(r.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Two lines for the banner and the load, then 16 rows of 16 bytes and two rows of names, one
    // above row 00 and one above row 50. The check is an ASSERT because the lines below index into
    // `rows` up to 19.
    ASSERT_EQ(rows.size(), 2u + 18u);
    EXPECT_EQ(rows[2], "    I  J  A  B  XL XH YL YH K  L  M  N");
    EXPECT_EQ(rows[3],
              "00: 02 00 41 00 00 00 00 00 00 00 00 00 00 00 00 00");  // ff 01 02 wrapped to 00
    EXPECT_EQ(rows[8], "                                        PA PB PF PC");
    // "PC" starts at column 49: 40 blanks and three names of three columns each. The byte 08 is
    // the sixteenth of its row, after a prefix of 4 and fifteen bytes of 3 columns, which is also
    // 49.
    EXPECT_EQ(rows[9].find("08"), rows[8].find("PC"));  // each name over its byte
    EXPECT_EQ(rows[9], "50: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 08");
    EXPECT_EQ(rows[19], "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
}

TEST(Session, ProfileTraceAndLimit) {
    Session s;
    // The limit of 4 stops after LIDP, LDD, INCA and STD, and "limit 0" removes it. The program
    // runs 20 instructions: LIDP, three passes of five, and four to power off. All but LIDP lie at
    // or after loop, hence 19 and 95.0%. "profile show 1" gives one row per table; the five loop
    // instructions tie at 3, and the lowest address is shown. The profile spans both continues.
    const Result r = s.run(counter_hex,
                           "profile show\nprofile on\nlimit 4\nc\nlimit 0\nlimit\nc\n"
                           "profile show 1\nprofile off\nprofile frob\ntrace frob\nlimit x\n");
    EXPECT_EQ(r.out, loaded(R"(profile on
limit: 4 instructions
limit reached after 4 instructions
prog.hex:9  67 03          ; CPIA 03
2006: 67 03     (2) p:00 q:02 r:00 dp:3000 f:00 CPIA
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
limit: none
limit: none
PowerOff..exit
power-off: the program ended with status 0
prog.hex:11  12 5F 02 08 DB DF
200f: df        (1) p:5f q:02 r:00 dp:3000 f:01 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:1
profile: 20 instructions
by label:
          19  95.0%  loop
by address:
           3  15.0%  2003 loop
profile off
)"));
    EXPECT_EQ(r.err, R"(no profile: "profile on" starts one
"profile" takes on, off or show, not "frob"
"trace" takes on or off, not "frob"
bad count "x" (a decimal number; 0 for none)
)");
}

// The file is found as the program's files are, beneath the root here.
TEST(Session, TraceSwitchedAtRunTimeToTheOutputOrAFile) {
    Session s;
    const std::string file = "t.txt";
    // A step traces each instruction before it runs, so "step 2" prints two trace lines ahead of
    // the "step done" block. The step made with the trace off adds none. With the trace going to a
    // file, the standard output keeps only the stop itself.
    const Result r =
        s.run(counter_hex, "trace on\nstep 2\ntrace off\nstep\ntrace on " + file + "\nstep 2\n");
    EXPECT_EQ(r.out, loaded(R"(trace on
2000: 10 3000   (3) p:00 q:00 r:00 dp:0000 f:00 LIDP
2003: 57        (1) p:00 q:00 r:00 dp:3000 f:00 LDD
step done
prog.hex:7  42             ; INCA
2004: 42        (1) p:00 q:00 r:00 dp:3000 f:00 INCA
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
trace off
step done
prog.hex:8  52             ; STD        memory[3000] = A
2005: 52        (1) p:00 q:02 r:00 dp:3000 f:00 STD
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
trace on, to )" + file + R"(
step done
prog.hex:10  29 @loop       ; JRNZM loop
2008: 29 06     (2) p:00 q:02 r:00 dp:3000 f:10 JRNZM
a:01 b:00 x:0000 y:0000 i:00 j:00 c:1 z:0
)"));
    // Exactly the two instructions of the last step: the earlier traced ones went to the standard
    // output, and the instruction stopped at, 2008, has not run and is not traced. The file is
    // read after run() has returned, when the session is already gone.
    EXPECT_EQ(s.dir.read("t.txt"), R"(2005: 52        (1) p:00 q:02 r:00 dp:3000 f:00 STD
2006: 67 03     (2) p:00 q:02 r:00 dp:3000 f:00 CPIA
)");
}

// A trace file that fails says so once, and the trace is off from then on:
// the later steps trace nowhere, neither to the file (no second message) nor
// to the standard output, which reads as that of a session without a trace.
TEST(Session, TraceFileThatFailsTurnsTheTraceOff) {
    Session s;
    s.confined = false;  // a device is no file beneath a root
    // /dev/full opens normally and fails on writing with a full-device error. So "trace on"
    // succeeds and prints its line, and the failure shows only once trace lines are written.
    const Result failed = s.run(counter_hex, "trace on /dev/full\nstep\nstep 2\nstep\n");
    const Result untraced = s.run(counter_hex, "step\nstep 2\nstep\n");
    EXPECT_EQ(failed.err, "trace file \"/dev/full\": write error; trace off\n");
    // Cuts the banner and the load line off the untraced output, so that what follows "trace on"
    // is compared with the same three steps made without a trace.
    EXPECT_EQ(failed.out,
              loaded("trace on, to /dev/full\n") + untraced.out.substr(loaded("").size()));
}

TEST(Session, ErrorsChangeNothingAndCrashNothing) {
    Session s;
    // A bare "b" is no error: it sets a breakpoint at the current PC. The other lines down to the
    // two raw bytes each fail for a reason of their own, among them zero counts, missing arguments
    // and a hex number of five digits.
    const Result r = s.run(calls_hex,
                           "frob\nb\nb lop\nb 20zz\nx 12345\nx start 0\nuntil\nstep 0\nstep x\n"
                           "delete x\ninfo\nhelp frob\nwatch\nset\nset pc\n\x01\xff\n"
                           "info breakpoints\nregs\n");
    // The final two commands show the state after all the failures: breakpoint 1 is the only one,
    // PC is still at start and the registers are zero.
    EXPECT_EQ(r.out, loaded(R"(breakpoint 1 at start (2000)
Num  Type        Enb Where                          Hits
1    breakpoint  y   start (2000)                   0
A=00 B=00 I=00 J=00 K=00 L=00 M=00 N=00 X=0000 Y=0000
P=00 Q=00 R=00 DP=0000 PC=2000 (start) C=0 Z=0
2000: 02 30     (2) p:00 q:00 r:00 dp:0000 f:00 LIA
)"));
    // The last message echoes the bytes 01 and ff just as they were typed. It is written as an
    // ordinary literal because escapes are not interpreted in a raw one.
    EXPECT_EQ(r.err, R"(undefined command "frob"; try "help"
no label "lop"
bad hex number "20zz" (one to four hex digits)
bad hex number "12345" (one to four hex digits)
bad length "0" (a decimal count from 1 to 65536)
"until" takes 1 argument; try "help until"
bad count "0" (a decimal number from 1)
bad count "x" (a decimal number from 1)
no breakpoint or watch number x
"info" needs what to show: breakpoints, watchpoints, registers, display, line, symbol, address, record, checkpoints or output
no command "frob"; "help" lists them all
"watch" takes 1 to 4 arguments; try "help watch"
"set" takes at least 1 argument; try "help set"
"set" takes at least 2 arguments; try "help set"
)"
                     "undefined command \"\x01\xff\"; try \"help\"\n");
}

// The questions to the recording, each row with the instruction that goto
// takes; asking leaves the machine where it stood.
TEST(Session, QueriesOverTheRecording) {
    Session s;
    // Instructions count from 0 with LIDP, and each pass of the loop takes five, so the STD at
    // 2005 is instruction 3, 8 and 13. "values" shows $a before the LDD at loop runs. "origin -r"
    // follows the 03 back through INCA, LDD and STD of each pass until it reaches a value older
    // than the recording. "goto 8" stands before the second STD, with A already 02, and the last
    // query still finds instruction 3.
    const Result r =
        s.run(counter_hex,
              "record\nc\nhistory 3000\nhistory -a 3000 2\nvalues $a at loop\norigin -r 3000\n"
              "origin $b\ninfo output\ncalls\nhistory $pc\nhistory\nvalues $a loop\ngoto 8\n"
              "history 3000@2 1\n");
    EXPECT_EQ(r.out, loaded(R"(recording from instruction 0
PowerOff..exit
power-off: the program ended with status 0
prog.hex:11  12 5F 02 08 DB DF
200f: df        (1) p:5f q:02 r:00 dp:3000 f:01 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:1
instruction 3: 2005 loop+2 at prog.hex:8: 3000 00 -> 01
instruction 8: 2005 loop+2 at prog.hex:8: 3000 01 -> 02
instruction 13: 2005 loop+2 at prog.hex:8: 3000 02 -> 03
instruction 1: 2003 loop at prog.hex:6: 3000 read 00
instruction 3: 2005 loop+2 at prog.hex:8: 3000 written 00 -> 01
the first 2 accesses; give a larger limit to see more
instruction 1: 2003 loop at prog.hex:6: $a = 0x0
instruction 6: 2003 loop at prog.hex:6: $a = 0x1
instruction 11: 2003 loop at prog.hex:6: $a = 0x2
3000 = 03: written at instruction 13: 2005 loop+2 at prog.hex:8
  $a = 03: written at instruction 12: 2004 loop+1 at prog.hex:7
    $a = 02: written at instruction 11: 2003 loop at prog.hex:6
      3000 = 02: written at instruction 8: 2005 loop+2 at prog.hex:8
        $a = 02: written at instruction 7: 2004 loop+1 at prog.hex:7
          $a = 01: written at instruction 6: 2003 loop at prog.hex:6
            3000 = 01: written at instruction 3: 2005 loop+2 at prog.hex:8
              $a = 01: written at instruction 2: 2004 loop+1 at prog.hex:7
                $a = 00: written at instruction 1: 2003 loop at prog.hex:6
                  3000 = 00: as it was when the recording began
$b = 00: as it was when the recording began
the program printed nothing in the recording
no calls in the recording
at instruction 8
prog.hex:8  52             ; STD        memory[3000] = A
2005: 52        (1) p:00 q:02 r:00 dp:3000 f:00 STD
a:02 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
instruction 3: 2005 loop+2 at prog.hex:8: 3000 00 -> 01
the first 1 changes; give a larger limit to see more
)"));
    // Three of the queries are refused: PC has no useful history, "history" lacks its place and
    // "values" lacks its "at". The "goto" and "history" after them still work.
    EXPECT_EQ(r.err, R"($pc changes at every instruction: "values $pc at LOC" follows it
"history" needs a place: history [-a] PLACE [LIMIT]
"values" takes EXPR at LOC [LIMIT]
)");
}

TEST(Session, QuitEndsWithTheProgramsStatus) {
    Session s;
    // An undefined opcode ends the program with status 1.
    Result r = s.run(".addr:2000 .exec:2000\n4D 16\n", "c\nc\nquit\nc\n");
    EXPECT_EQ(r.out, loaded(R"(2002 : 16 unknown opcode error
undefined opcode: the program ended with status 1
2002: 00 00     (2) p:00 q:00 r:00 dp:0000 f:00 LII
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    EXPECT_EQ(r.err, "the program has ended (status 1)\n");
    EXPECT_EQ(r.status, 1);
    // Quitting before the program has ended gives status 0, whatever point it had reached.
    r = s.run(calls_hex, "step\nquit\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Session, DisassemblesAroundPcOrAtAnAddress) {
    Session s;
    // Without a count eight instructions are listed, starting at PC; label lines do not count. In
    // "disassemble 2 3" the first number is a hex address and the second a count. Memory not
    // loaded by the program holds zeros and reads as two-byte LII 00, so the addresses advance by
    // two. The arrow marks PC wherever it falls in the listing.
    const Result r =
        s.run(calls_hex, "disas\nstep 3\ndisassemble 2 3\ndisas\ndisas inner 2\ndisas 2 x\n");
    EXPECT_EQ(r.out, loaded(R"(start:
=> 2000: 02 30        LIA   30
   2002: 78 20 0f     CALL  outer
after:
   2005: 12 5c        LIP   5c
   2007: db           EXAM
   2008: 5d           OUTA
   2009: 12 5f        LIP   5f
   200b: 02 08        LIA   08
   200d: db           EXAM
step done
prog.hex:15  42             ; INCA
1000: 42        (1) p:00 q:00 r:fc dp:0000 f:00 INCA
a:30 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
   0002: 00 00        LII   00
   0004: 00 00        LII   00
   0006: 00 00        LII   00
inner:
=> 1000: 42           INCA
   1001: 37           RET
   1002: 00 00        LII   00
   1004: 00 00        LII   00
   1006: 00 00        LII   00
   1008: 00 00        LII   00
   100a: 00 00        LII   00
   100c: 00 00        LII   00
inner:
=> 1000: 42           INCA
   1001: 37           RET
)"));
    EXPECT_EQ(r.err, "bad count \"x\" (a decimal number from 1 to 65536)\n");
}

TEST(Session, HelpListsEveryCommandAndOne) {
    Session s;
    const Result r = s.run(calls_hex, "help\nhelp b\nhelp info\n");
    // Every row's synopsis begins a line of the list.
    for (const tabdbg::CommandRow& row : tabdbg::command_table()) {
        // A synopsis may run over several lines; only the first is looked for. Where it has no
        // newline, find() gives npos and substr() takes the whole.
        const std::string_view all = row.synopsis;
        const std::string synopsis(all.substr(0, all.find('\n')));
        // The newline in front ties the match to the start of a line, and the blank after it keeps
        // a synopsis from matching the beginning of a longer word.
        EXPECT_NE(r.out.find("\n" + synopsis + " "), std::string::npos) << row.name;
    }
    EXPECT_NE(r.out.find("quit                  q: end, with the program's status (0 while it "
                         "has not ended)\nbreak [LOC] [if EXPR]  b: a breakpoint"),
              std::string::npos);
    EXPECT_NE(r.out.find("\ninfo breakpoints      breakpoints and watches, with their hit "
                         "counts\ninfo watchpoints"),
              std::string::npos);
}

// The stop at a breakpoint shows the line that tabrun -t7 prints for that
// instruction: the same state before it, in the same format.
TEST(Session, TraceLineAtABreakpointIsTabrunsTraceLine) {
    Session s;
    const Result r = s.run(calls_hex, "b inner\nc\nc\n");
    // Runs the real tabrun on the prog.hex that the session run above left in the directory, so
    // both tools execute the same file.
    const Result t = run_program({TABRUN_BINARY, "-t7", "-h", "prog.hex"}, "", s.dir.path());
    std::vector<std::string> traced;
    std::istringstream lines(t.out);
    for (std::string line; std::getline(lines, line);) {
        // Address 1000 is the first instruction of inner, where the breakpoint stands. It is
        // traced once for each of the two calls, with a:30 and then a:31.
        if (line.starts_with("1000: ")) traced.push_back(line);
    }
    // Without this check an empty trace would let the loop below pass having compared nothing.
    ASSERT_EQ(traced.size(), 2u);
    for (const std::string& line : traced) {
        EXPECT_NE(
            r.out.find("breakpoint 1 at inner\nprog.hex:15  42             ; INCA\n" + line + "\n"),
            std::string::npos)
            << r.out;
    }
}

TEST(Session, ProgramConsoleOnStandardInputAndOutput) {
    Session s;
    // INA, then OUTA of what it read, twice, then power-off.
    const Result r = s.run(".addr:2000 .exec:2000\n12 5C 4C DB 5D 4C DB 5D 12 5F 02 08 DB DF\n",
                           "c\n", tabrun::no_step_limit, "hi");
    EXPECT_EQ(r.out, loaded(R"(hi
PowerOff..exit
power-off: the program ended with status 0
prog.hex:2  12 5C 4C DB 5D 4C DB 5D 12 5F 02 08 DB DF
200d: df        (1) p:5f q:00 r:00 dp:0000 f:00 OUTC
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
}

}  // namespace
}  // namespace tabdbg_test

namespace tabdbg_test {
namespace {

// A next whose call uses up the limit inside the subroutine says so, as
// continue does; continue N passes the breakpoint stopped at N-1 more times;
// info watchpoints lists the watches alone.
TEST(Session, LimitInsideANextContinueNAndInfoWatchpoints) {
    Session s;
    // After the first step the program stands at the CALL of outer. The two instructions allowed
    // are that CALL and the CALL of inner, so the limit strikes two levels down, before "next" can
    // complete.
    const Result limited = s.run(calls_hex, "s\nlimit 2\nn\n");
    EXPECT_NE(limited.out.find("limit reached after 2 instructions\n"), std::string::npos)
        << limited.out;
    // The search starts at "limit: 2" because the "s" before it rightly prints a "step done" of
    // its own.
    EXPECT_EQ(limited.out.find("step done\n", limited.out.find("limit: 2")), std::string::npos)
        << limited.out;
    // "c" stops at the first call of inner and "c 2" passes the second, which leaves no crossing
    // to stop at, so the program ends. It stores nothing at 3000, and the watch is listed with 0
    // hits and without the breakpoint's row.
    const Result r = s.run(calls_hex, "b inner\nwatch 3000\nc\nc 2\ninfo watchpoints\n");
    EXPECT_NE(r.out.find("will ignore the next 1 crossings of 1\n2\nPowerOff..exit"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Num  Type        Enb Where                          Hits\n"
                         "2    watch       y   memory 3000                    0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    // No stop has been made yet, so the count 3 has nothing to apply to. The program is continued
    // all the same and the message is the only effect.
    const Result none = s.run(calls_hex, "c 3\ninfo watchpoints\n");
    EXPECT_EQ(none.err, "not stopped at a breakpoint or watch: the count is ignored\n");
    EXPECT_NE(none.out.find("no watches\n"), std::string::npos) << none.out;
}

// A checkpoint taken where a restored state later replaced the recorded
// future keeps its meaning: restart goes to the machine it kept.
TEST(Session, CheckpointsKeepTheirMeaningAfterRestoreState) {
    Session s;
    const Result r = s.run(calls_hex,
                           "record\nstepi 2\ncheckpoint\nstepi 3\ndump state st\nrsi 3\n"
                           "restore state st\nrestart 1\nprint $pc\n");
    EXPECT_NE(r.out.find("checkpoint 1 restored\nprog.hex:10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x200f\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// info symbol and info address; a breakpoint on an operand byte warns.
TEST(Session, SymbolsAndOperandBytes) {
    Session s;
    // An address inside an instruction is still named by the nearest label before it: 2010 is
    // outer+1. The CALL at 2002 occupies 2002 to 2004, so 2003 is its byte 2, counting from 1.
    const Result r =
        s.run(calls_hex, "info symbol 2010\ninfo address inner\ninfo address nosuch\nb 2003\n");
    EXPECT_NE(r.out.find("outer+1 is 2010 at prog.hex:10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"inner\" is a code label at 1000 at prog.hex:15\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err,
              "no symbol \"nosuch\"\nwarning: start+3 is byte 2 of the instruction at start+2 "
              "(line 5): it is never reached as an instruction\n");
}

}  // namespace
}  // namespace tabdbg_test
