$cd id1/models/player_4
$origin 0 -6 24
$base base
$skin skin
$modelname player
$frame axrun1 axrun2 axrun3 axrun4
$frame rockrun1 rockrun2
void() player_run = [ $rockrun1, player_run2 ] { self.frame = $axrun3; };
$flush
$framevalue 10
$frame stand1
