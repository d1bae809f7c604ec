#!/usr/bin/env bash
# Compile speed of zarnketl on a program of about 100,000 lines in the
# style of a full game mod: the Bastion fixture mod (tests/fixtures/bigmod)
# with generated monster modules between its AI and its player code, each
# with frame lists, state-function chains, switches, loops, arrays, vectors
# and strings. An argument gives another number of modules (about 240 lines
# each; 400 by default). The compile runs in an optimised build folder of its
# own, five times: hyperfine reports the times when it is installed, and
# /usr/bin/time -v the wall-clock time and peak memory of each run. Then
# programs of 2,000, 4,000 and 8,000 small functions, each holding
# temporaries across calls, are compiled at -O0 and at the default level:
# the time should grow in step with the number of functions at both.
set -euo pipefail
cd "$(dirname "$0")/.."
modules=${1:-400}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_TESTS=OFF > /dev/null
cmake --build "$build" -j4 --target zarnketl > /dev/null
zarnketl=$(realpath "$build/zarnketl")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fixtures/bigmod/*.qc "$work"

# One generated module; @N@ is its number.
module_template() {
  cat <<'EOF'
// Generated monster module @N@.

$cd bastion/models/m@N@
$origin 0 0 24
$base base
$skin skin

$frame stand1 stand2 stand3 stand4 stand5 stand6 stand7 stand8
$frame walk1 walk2 walk3 walk4 walk5 walk6 walk7 walk8 walk9 walk10
$frame run1 run2 run3 run4 run5 run6 run7 run8
$frame atk1 atk2 atk3 atk4 atk5 atk6 atk7 atk8 atk9 atk10
$frame pain1 pain2 pain3 pain4 pain5 pain6
$frame death1 death2 death3 death4 death5 death6 death7 death8

.float m@N@_rage;

float m@N@_table[8];
float m@N@_spawned;

void() m@N@_run1;
void() m@N@_atk1;

// What the monster should do next, by its mood, its health and how far
// the player is; 0 stand, 1 walk, 2 run, 3 attack, 4 flee.
float() m@N@_decide =
{
	local float dist, mood, plan, i;
	local vector away;
	local string why;

	dist = flat_distance(self.origin, player.origin);
	mood = self.m@N@_rage;
	plan = 0;
	why = "idle";
	if (self.health < self.max_health * 0.25)
	{
		plan = 4;
		why = "hurt";
	}
	else if (dist <= self.attack_range)
	{
		plan = 3;
		why = "close";
	}
	else if (dist < 300 || mood > 2)
	{
		plan = 2;
		why = "chasing";
	}
	else if (dist < 600)
	{
		plan = 1;
		why = "wandering";
	}
	switch (plan)
	{
	case 4:
		away = self.origin - player.origin;
		away_z = 0;
		if (vlen(away) > 0)
			self.movedir = normalize(away);
		for (i = 0; i < 3; i++)
		{
			if (self.m@N@_rage <= 0)
				break;
			self.m@N@_rage = self.m@N@_rage - 1;
		}
		break;
	case 3:
		self.m@N@_rage = self.m@N@_rage + 1;
		if (self.m@N@_rage > 9)
			self.m@N@_rage = 9;
		break;
	case 2:
	case 1:
		self.movedir = normalize(player.origin - self.origin);
		break;
	default:
		self.movedir = '0 0 0';
		break;
	}
	if (why == "hurt")
		self.deadflag = DEAD_NO;
	self.count = self.count + plan;
	return plan;
};

void() m@N@_look =
{
	if (player.health <= 0)
		return;
	if (m@N@_decide() == 4)
		return;
	if (ai_in_range())
		self.think = m@N@_atk1;
	else if (flat_distance(self.origin, player.origin) < 600)
		self.think = m@N@_run1;
};

void() m@N@_stand1 = [$stand1, m@N@_stand2] { ai_stand(); };
void() m@N@_stand2 = [$stand2, m@N@_stand3] { ai_stand(); };
void() m@N@_stand3 = [$stand3, m@N@_stand4] { ai_stand(); };
void() m@N@_stand4 = [$stand4, m@N@_stand5] { ai_stand(); m@N@_look(); };
void() m@N@_stand5 = [$stand5, m@N@_stand6] { ai_stand(); };
void() m@N@_stand6 = [$stand6, m@N@_stand7] { ai_stand(); };
void() m@N@_stand7 = [$stand7, m@N@_stand8] { ai_stand(); };
void() m@N@_stand8 = [$stand8, m@N@_stand1] { ai_stand(); m@N@_look(); };

void() m@N@_walk1 = [$walk1, m@N@_walk2] { ai_walk(2); };
void() m@N@_walk2 = [$walk2, m@N@_walk3] { ai_walk(3); };
void() m@N@_walk3 = [$walk3, m@N@_walk4] { ai_walk(4); };
void() m@N@_walk4 = [$walk4, m@N@_walk5] { ai_walk(3); };
void() m@N@_walk5 = [$walk5, m@N@_walk6] { ai_walk(2); m@N@_look(); };
void() m@N@_walk6 = [$walk6, m@N@_walk7] { ai_walk(2); };
void() m@N@_walk7 = [$walk7, m@N@_walk8] { ai_walk(3); };
void() m@N@_walk8 = [$walk8, m@N@_walk9] { ai_walk(4); };
void() m@N@_walk9 = [$walk9, m@N@_walk10] { ai_walk(3); };
void() m@N@_walk10 = [$walk10, m@N@_walk1] { ai_walk(2); m@N@_look(); };

void() m@N@_run1 = [$run1, m@N@_run2] { ai_walk(12); };
void() m@N@_run2 = [$run2, m@N@_run3] { ai_walk(16); };
void() m@N@_run3 = [$run3, m@N@_run4] { ai_walk(14); };
void() m@N@_run4 = [$run4, m@N@_run5] { ai_walk(10); m@N@_look(); };
void() m@N@_run5 = [$run5, m@N@_run6] { ai_walk(12); };
void() m@N@_run6 = [$run6, m@N@_run7] { ai_walk(16); };
void() m@N@_run7 = [$run7, m@N@_run8] { ai_walk(14); };
void() m@N@_run8 = [$run8, m@N@_run1] { ai_walk(10); m@N@_look(); };

void() m@N@_atk1 = [$atk1, m@N@_atk2] {};
void() m@N@_atk2 = [$atk2, m@N@_atk3] {};
void() m@N@_atk3 = [$atk3, m@N@_atk4] { self.m@N@_rage = self.m@N@_rage + 1; };
void() m@N@_atk4 = [$atk4, m@N@_atk5] { ai_strike(3 + self.m@N@_rage); };
void() m@N@_atk5 = [$atk5, m@N@_atk6] {};
void() m@N@_atk6 = [$atk6, m@N@_atk7] {};
void() m@N@_atk7 = [$atk7, m@N@_atk8] { ai_strike(2); };
void() m@N@_atk8 = [$atk8, m@N@_atk9] {};
void() m@N@_atk9 = [$atk9, m@N@_atk10] {};
void() m@N@_atk10 = [$atk10, m@N@_run1] {};

void() m@N@_pain1 = [$pain1, m@N@_pain2] {};
void() m@N@_pain2 = [$pain2, m@N@_pain3] {};
void() m@N@_pain3 = [$pain3, m@N@_pain4] {};
void() m@N@_pain4 = [$pain4, m@N@_pain5] {};
void() m@N@_pain5 = [$pain5, m@N@_pain6] {};
void() m@N@_pain6 = [$pain6, m@N@_run1] {};

void() m@N@_die1 = [$death1, m@N@_die2] {};
void() m@N@_die2 = [$death2, m@N@_die3] {};
void() m@N@_die3 = [$death3, m@N@_die4] {};
void() m@N@_die4 = [$death4, m@N@_die5] {};
void() m@N@_die5 = [$death5, m@N@_die6] {};
void() m@N@_die6 = [$death6, m@N@_die7] {};
void() m@N@_die7 = [$death7, m@N@_die8] {};
void() m@N@_die8 = [$death8, SUB_Null] { monster_corpse(); };

// How the monster takes a blow: by its size.
void(entity attacker, float damage) m@N@_pain =
{
	local float r;

	switch (floor(damage / 10))
	{
	case 0:
		r = 1;
		break;
	case 1 .. 3:
		r = 2;
		break;
	default:
		r = 3;
		break;
	}
	self.m@N@_rage = self.m@N@_rage + r;
	if (r >= 2)
		m@N@_pain1();
};

// A number from the monster's table, filled on first use.
float(float n) m@N@_lookup =
{
	local float i, t;

	if (!m@N@_table[0])
	{
		for (i = 0; i < 8; i++)
			m@N@_table[i] = i * i + @N@;
	}
	t = 0;
	for (i = 0; i < 8; i++)
	{
		if (i == n)
			break;
		if (i % 3 == 1)
			continue;
		t = t + m@N@_table[i];
	}
	while (t > 1000)
		t = t - 1000;
	do
	{
		t = t + 1;
	} while (t < 5);
	return t;
};

vector(vector a, vector b) m@N@_mix =
{
	local vector c;

	c = a * 0.5 + b * 0.5;
	c_z = c_z + m@N@_lookup(3);
	return c;
};

string(float n) m@N@_name =
{
	if (n < 1)
		return "none";
	return strcat("m@N@ #", ftos(n));
};

void() m@N@_die =
{
	self.deathmsg = strcat(" was beaten by ", m@N@_name(1));
	m@N@_die1();
};

void() monster_m@N@ =
{
	precache_model("progs/m@N@.mdl");
	setmodel(self, "progs/m@N@.mdl");
	setsize(self, '-16 -16 -24', '16 16 40');
	m@N@_spawned = m@N@_spawned + 1;
	monster_start(m@N@_name(m@N@_spawned), 40 + m@N@_lookup(2), 64, m@N@_stand1);
	self.home = m@N@_mix(self.origin, '0 0 64');
	self.th_pain = m@N@_pain;
	self.th_die = m@N@_die;
	self.th_melee = m@N@_atk1;
	self.th_run = m@N@_run1;
};
EOF
}

{
  echo "progs.dat"
  echo
  for f in defs subs combat weapons ai; do echo "$f.qc"; done
  for ((n = 1; n <= modules; n++)); do echo "gen$n.qc"; done
  for f in soldier dog ogre knight zombie wizard player items triggers doors buttons plats misc lights client world checks; do
    echo "$f.qc"
  done
} > "$work/progs.src"
template=$(module_template)
for ((n = 1; n <= modules; n++)); do
  printf '%s\n' "${template//@N@/$n}" > "$work/gen$n.qc"
done
lines=$(cat "$work"/*.qc | wc -l)
echo "== a program of $lines lines in $((modules + 23)) files"

[ -x /usr/bin/time ] || { echo "bench-compile.sh: /usr/bin/time is missing (Debian package: time)"; exit 1; }
cd "$work"
if ! "$zarnketl" > compile.txt 2>&1; then
  echo "zarnketl could not compile the generated program; its output ends with:"
  tail -n 12 compile.txt
  if grep -q "not built yet" compile.txt; then
    echo "(the compiler does not compile function bodies yet: this benchmark needs the parser)"
  fi
  exit 1
fi
echo "image: $(stat -c %s progs.dat) bytes; $(grep -c ': warning' compile.txt || true) warnings"

if command -v hyperfine > /dev/null; then
  hyperfine --warmup 1 --runs 5 "$zarnketl"
fi
for run in 1 2 3 4 5; do
  /usr/bin/time -v "$zarnketl" > /dev/null 2> time.txt
  elapsed=$(grep "Elapsed (wall clock)" time.txt | awk '{print $NF}')
  peak=$(grep "Maximum resident set size" time.txt | awk '{print $NF}')
  echo "run $run: wall clock (m:ss) $elapsed, peak memory $((peak / 1024)) MiB"
done

# Small functions whose temporaries live across calls. -O0 gives every
# temporary a word of its own, so work per call that grows with all the
# temporaries of the program shows here as time growing four times for
# twice the functions.
small_functions() {
  echo 'void(string s, ...) print = #1; string(float f) ftos = #2; float(float v) rint = #3;'
  echo 'float(float a, float b) f0 = { return a + b; };'
  for ((i = 1; i <= $1; i++)); do
    echo "float(float a, float b) f$i = {"
    echo "	local float c;"
    echo "	c = f$((i - 1))(a, b) * 2 + rint(a * b);"
    echo "	if (c > 10) c = c - f$((i - 1))(b, a) / 3;"
    echo "	return c + rint(b);"
    echo "};"
  done
  echo "void() main = { print(ftos(f$1(1, 2)), \"\\n\"); };"
}
for count in 2000 4000 8000; do
  mkdir -p "small$count"
  small_functions "$count" > "small$count/small.qc"
  printf 'small.dat\nsmall.qc\n' > "small$count/progs.src"
  for level in -O0 -O2; do
    (cd "small$count" && /usr/bin/time -v "$zarnketl" "$level" > compile.txt 2> time.txt) || {
      tail -n 12 "small$count/time.txt"
      exit 1
    }
    elapsed=$(grep "Elapsed (wall clock)" "small$count/time.txt" | awk '{print $NF}')
    echo "$count small functions, $level: wall clock (m:ss) $elapsed"
  done
done
