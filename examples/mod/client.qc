// The functions the engine calls for its frames and its clients. No client
// joins the example's runs; they keep what little a server needs.

void() StartFrame =
{
	framecount = framecount + 1;
};

void() PlayerPreThink = {};
void() PlayerPostThink = {};

void() ClientConnect =
{
	bprint(self.netname);
	bprint(" entered the keep\n");
};

void() ClientDisconnect =
{
	bprint(self.netname);
	bprint(" left the keep\n");
};

void() ClientKill =
{
	self.health = 0;
};

void() PutClientInServer =
{
	self.classname = "player";
	self.health = 100;
	self.takedamage = TRUE;
	self.solid = SOLID_SLIDEBOX;
	self.movetype = MOVETYPE_STEP;
};

void() SetNewParms =
{
	parm1 = 100;
};

void() SetChangeParms =
{
	parm1 = self.health;
};
