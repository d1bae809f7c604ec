#include "defs.qh"
class Monster : entity {
	float hp;
	vector dir;
	virtual void() speak = { print(ftos(this.hp)); };
	nonvirtual void() describe = { print(ftos(hp)); };
	virtual:
	void() roar;
	nonvirtual:
	void() walk = { this.hp -= 1; };
	static float count;
	Monster();
};
class Dog : Monster {
	float bark;
	virtual void() speak = { print("woof"); };
	float hp;
	vector hp2;
};
class Lamp : entity { float light; public: string label; };
class Fwd;
class Fwd : entity { float f; };
class Bad : nothere { float a; };
class Worse { virtual float a; };
class Conflict : Monster { virtual float() speak; };
void() main =
{
	local Monster m;
	local Dog d;
	m = spawn(Monster, hp: 3);
	d = spawn(Dog, hp: 4, bark: 1);
	m = d;
	m.speak();
	d.describe();
	Monster::count += 1;
};
