function test_router()
% Through a real Router: records equal, byte for byte, what the C interface
% received through the same router in the same run; an open the router
% refuses raises plenvar:open with its reason and leaves the client whole.
    folder = getenv('PLENVAR_TEST_DIR');
    longName = 'CSC-with-a-long-name';
    list = fopen(fullfile(folder, 'objects.txt'), 'w');
    fprintf(list, 'CSC1 CscAcqEnt\nTT1 TTScAcqEnt\n%s CscAcqEnt\n', longName);
    fclose(list);
    sim = TestProgram('sim', {'--rate-scale', '20', '--objects', fullfile(folder, 'objects.txt')}, 'serving');  %#ok<NASGU>
    mkdir(fullfile(folder, 'router-logs'));
    % The router refuses stream commands naming objects longer than this.
    router = TestProgram('router', {'--headless', '--connect', '127.0.0.1', '--log-dir', ...
        fullfile(folder, 'router-logs'), '--max-name-bytes', '16'}, 'is up');  %#ok<NASGU>

    c = plenvar.Client('127.0.0.1', 'Router', true);
    assert(c.Router && isequal({c.objects().name}, {'CSC1', 'TT1', longName}));
    c.open('CSC1', 'TT1', 'Seconds', 100);
    pulled = compare_with_c_interface(c, 'router', {'CSC1', 'TT1'}, {'CSC', 'TT'});
    assert(all(diff(double(pulled(1).records.timestamp)) == 16000));

    err = expect_error(@() c.open(longName), 'plenvar:open', longName);
    assert(numel(err.message) > numel(sprintf('the server refused to open ''%s'': ', longName)), ...
        'the refusal carries no reason: %s', err.message);
    assert(c.openCount(longName) == 0 && c.isConnected());
    assert(~isempty(c.pull('CSC1', 'Timeout', 10).timestamp));
    c.close();
end
