// Torches that flicker four times after the map starts and then burn out.

void() torch_flicker =
{
	self.count = self.count + 1;
	flickers = flickers + 1;
	if (self.count < 4)
	{
		self.style = 1 - self.style;
		self.nextthink = time + 0.1;
	}
	else
	{
		self.style = 0;
		self.think = SUB_Null;
	}
};

void() light_torch =
{
	precache_model("progs/flame.mdl");
	setmodel(self, "progs/flame.mdl");
	self.solid = SOLID_NOT;
	self.movetype = MOVETYPE_NONE;
	self.style = 1;
	num_torches = num_torches + 1;
	self.think = torch_flicker;
	self.nextthink = time + 0.1;
};
