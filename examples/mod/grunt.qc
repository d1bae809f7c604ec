// A grunt: it stands for four frames, then walks along its movedir, one
// step a frame. The frame macros number the model's frames.

$frame stand1 stand2 stand3 stand4
$frame walk1 walk2 walk3 walk4

void() grunt_step =
{
	self.count = self.count + 1;
	setorigin(self, self.origin + self.movedir);
	if (self.count == 3)
	{
		bprint(self.netname);
		bprint(" has walked three steps\n");
	}
};

void() grunt_stand1 = [$stand1, grunt_stand2] {};
void() grunt_stand2 = [$stand2, grunt_stand3] {};
void() grunt_stand3 = [$stand3, grunt_stand4] {};
void() grunt_stand4 = [$stand4, grunt_walk1] {};

void() grunt_walk1 = [$walk1, grunt_walk2] { grunt_step(); };
void() grunt_walk2 = [$walk2, grunt_walk3] { grunt_step(); };
void() grunt_walk3 = [$walk3, grunt_walk4] { grunt_step(); };
void() grunt_walk4 = [$walk4, grunt_walk1] { grunt_step(); };

void() monster_grunt =
{
	precache_model("progs/grunt.mdl");
	setmodel(self, "progs/grunt.mdl");
	setsize(self, '-16 -16 -24', '16 16 40');
	self.solid = SOLID_SLIDEBOX;
	self.movetype = MOVETYPE_STEP;
	self.health = 30;
	self.movedir = '8 0 0';
	num_grunts = num_grunts + 1;
	self.think = grunt_stand1;
	self.nextthink = time + 0.1;
};
