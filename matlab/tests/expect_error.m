function err = expect_error(f, identifier, varargin)
% Calls F, which must fail with the error IDENTIFIER and a message that holds
% each further argument. Returns the error.
    try
        f();
    catch err
        assert(strcmp(err.identifier, identifier), 'expected %s, got %s: %s', identifier, err.identifier, ...
            err.message);
        for i = 1:numel(varargin)
            assert(~isempty(strfind(err.message, varargin{i})), '%s: "%s" does not say "%s"', identifier, ...
                err.message, varargin{i});
        end
        return;
    end
    error('test:noError', 'expected the error %s, but the call succeeded', identifier);
end
