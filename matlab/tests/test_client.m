function test_client()
% The client's calls against zorlent-sim: queries, the drop counter of a
% buffer nobody pulls, every error identifier with its reason, a link lost
% under a waiting pull, and closing (twice, and by clearing the variable).
    sim = TestProgram('sim', {'--rate-scale', '20', '--bind', '127.0.0.1'}, 'serving');
    c = plenvar.Client('127.0.0.1');
    objs = c.objects();
    assert(isequal(size(objs), [25 1]) && strcmp(objs(1).name, 'SE1') && strcmp(objs(8).type, 'CscAcqEnt'));
    assert(c.isConnected());
    assert(c.samplingFrequency('CSC1') == 32000 && isequal(c.adRange('CSC1'), [-1000 1000]));
    assert(strcmp(c.sendCommand('-GetApplicationName'), '0 zorlent-sim'));

    % Nobody pulls: the oldest records go and are counted.
    c.open('CSC2', 'MaxRecords', 50);
    c.open({'CSC3', 'TT1'}, 'Seconds', 2);
    c.open('CSC3');
    assert(c.openCount('CSC3') == 2 && isequal(c.opened(), {'CSC2'; 'CSC3'; 'TT1'}));
    assert(c.stats('CSC3').capacity == 125);  % 2 s of 62.5 blocks/s: the first open sizes it
    started = tic;
    while c.stats('CSC2').received < 200
        assert(toc(started) < 30, 'CSC2: records stopped coming');
        pause(0.02);
    end
    s = c.stats('CSC2');
    assert(s.buffered == 50 && s.capacity == 50 && s.dropped == s.received - 50);
    kept = c.pull('CSC2');
    assert(numel(kept.timestamp) >= 50 && all(diff(double(kept.timestamp)) == 16000));
    assert(c.dropped('CSC2') >= s.dropped);
    c.closeStream('CSC3', 'CSC3');
    assert(c.openCount('CSC3') == 0);

    % Every error identifier, each with the reason.
    expect_error(@() plenvar.Client('127.0.0.2'), 'plenvar:connect', 'the server at 127.0.0.2: ');
    expect_error(@() plenvar.Client('127.0.0.1', 'Router', 'yes', 'Colour', 1), 'plenvar:badArgument', 'Colour');
    expect_error(@() c.open('NoSuch'), 'plenvar:unknownObject', 'NoSuch');
    expect_error(@() c.pull('CSC3'), 'plenvar:unknownObject', 'CSC3', 'not open');
    expect_error(@() c.closeStream('CSC3'), 'plenvar:unknownObject', 'CSC3');
    expect_error(@() c.samplingFrequency('NoSuch'), 'plenvar:unknownObject', 'NoSuch');
    expect_error(@() c.pull('CSC2', 'Timeout'), 'plenvar:badArgument', 'pairs');
    expect_error(@() c.pull('CSC2', 'MaxRecords', -1), 'plenvar:badArgument', 'MaxRecords');
    expect_error(@() c.open(42), 'plenvar:badArgument', 'name');
    expect_error(@() c.open('Seconds', 2), 'plenvar:badArgument', 'no object');
    expect_error(@() c.continuous('TT1'), 'plenvar:badArgument', 'TT1', 'continuous');

    % The link goes while a pull waits: the records that came are taken,
    % then the pull fails with plenvar:linkLost within the library's
    % deadlines.
    system(sprintf('(sleep 1; kill -9 %d) &', sim.Pid));
    killed = tic;
    taken = 0;
    err = expect_error(@() pull_forever(c, 'CSC2'), 'plenvar:linkLost', '127.0.0.1');
    assert(toc(killed) > 0.9 && toc(killed) < 15, 'linkLost after %.1f s', toc(killed));
    assert(~isempty(strfind(err.message, 'lost')));
    expect_error(@() c.open('CSC4'), 'plenvar:linkLost', 'CSC4');
    assert(~c.isConnected());

    c.close();
    c.close();
    assert(~c.isConnected());
    expect_error(@() c.pull('CSC2'), 'plenvar:closed');

    % Clearing the last variable that holds a client disconnects it.
    sim = TestProgram('sim', {'--bind', '127.0.0.1'}, 'serving');
    other = plenvar.Client('127.0.0.1');
    other.open('CSC1');
    clear other;
    started = tic;
    while isempty(strfind(sim.output(), 'disconnected'))
        assert(toc(started) < 10, 'clearing the client did not disconnect it');
        pause(0.05);
    end
end

function pull_forever(c, name)
    started = tic;
    while toc(started) < 60
        c.pull(name, 'Timeout', 5);
    end
end
