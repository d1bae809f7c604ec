// Player movement
float(float a, float b) max_of = { if (a > b) return a; return b; };
void() player_jump =
{
	if (self.flags & FL_ONGROUND) {
		self.velocity_z = self.velocity_z + 270;
		self.flags = self.flags - (self.flags & FL_ONGROUND);
	}
};
